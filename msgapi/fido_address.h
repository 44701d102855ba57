// The FidoNet address text "Z:N/F.P" (zone, net, node and point; the ".P"
// may be left out): the one reader of the form, for the sysop's tool and
// for the gateway's own address in its configuration. Nothing here fails
// or prints.
#pragma once

#include <string_view>

#include "msgapi/msgapi.h"

namespace msgapi {

// The address as a configuration line gives it, taken as far as it goes:
// each ":", "/" and "." ends the number before it (the zone, the net, the
// node; where one stands twice, the last counts), the number after the
// last of them is the point when a "." came, else the node. Each number is
// read as its digits go (blanks and a sign before them allowed, nothing
// after), kept in 16 bits (-1 is 65535, a number past the int range its
// end); what is missing is 0. "2:250/42.7", "2:250/42", "42" (node 42).
Address ReadAddress(std::string_view text);

// True when the text is the form exactly: "Z:N/F" or "Z:N/F.P", each number
// of one to five digits and at most 65535; *address then holds it (the
// same numbers ReadAddress gives), else it is left as it was.
bool ParseAddress(std::string_view text, Address* address);

}  // namespace msgapi
