// GMime as both directions use it: the library set up once a process, the
// reference an object holds, and the texts GMime hands over to be freed.
// The MIME readers of the toss, the returned mail and the MIME writer of
// the outbound scan all start GMime here.
#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <string>

namespace tollpost {

// Starts GMime the first time; later calls do nothing.
void EnsureGMime();

template <class T>
struct GUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
// A GMime object that drops its reference when it goes.
template <class T>
using GPointer = std::unique_ptr<T, GUnref<T>>;

// The text GMime gave (to be freed with g_free), as a string, freed; empty
// for none.
std::string OwnedText(char* text);

}  // namespace tollpost
