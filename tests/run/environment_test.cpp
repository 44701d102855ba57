// The environment paths, with a lookup that answers from a table.
#include "gateway/run/environment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tollpost {
namespace {

std::map<std::string, std::string> g_env;

const char* Lookup(const char* name) {
    auto it = g_env.find(name);
    return it == g_env.end() ? nullptr : it->second.c_str();
}

TEST(Environment, Paths) {
    const struct {
        std::map<std::string, std::string> env;
        const char *etc, *config, *stamp, *temp;
    } cases[] = {
        {{}, "C:\\TCPIP\\ETC", "", "LASTLOOK.MMN", ""},
        {{{"ETC", "/etc/mail"}, {"TOLLPOST", "/bbs/gate"}, {"TMP", "/tmp"}},
         "/etc/mail", "/bbs/gate/", "/bbs/gate/LASTLOOK.MMN", "/tmp/"},
        {{{"ETC", "d:\\etc\\"}, {"TOLLPOST", "c:\\tollpost"}, {"TMP", "c:\\temp\\"}},
         "d:\\etc\\", "c:\\tollpost\\", "c:\\tollpost\\LASTLOOK.MMN", "c:\\temp\\"},
        {{{"TOLLPOST", ""}, {"TMP", "."}}, "C:\\TCPIP\\ETC", "", "LASTLOOK.MMN", "./"},
    };
    for (const auto& c : cases) {
        g_env = c.env;
        Settings s;
        ASSERT_EQ(ReadEnvironment(s, Lookup), 0);
        EXPECT_STREQ(s.EtcDir.c_str(), c.etc);
        EXPECT_STREQ(s.ConfigDir.c_str(), c.config);
        EXPECT_STREQ(s.StampPath.c_str(), c.stamp);
        EXPECT_STREQ(s.TempDir.c_str(), c.temp);
    }
}

TEST(Environment, PathsThatDoNotFitAreRefused) {
    const struct {
        const char* name;
        std::size_t length;
    } cases[] = {{"ETC", 384}, {"TOLLPOST", 255}, {"TOLLPOST", 252}, {"TMP", 255}};
    for (const auto& c : cases) {
        g_env = {{c.name, std::string(c.length, 'p')}};
        Settings s;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadEnvironment(s, Lookup), 254) << c.name << c.length;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("Path you specified for ") + c.name + " (" + std::string(c.length, 'p') +
                      ") is too long\n");
    }
    g_env = {{"ETC", std::string(383, 'p')}, {"TOLLPOST", std::string(250, 'p')}, {"TMP", std::string(254, 'p')}};
    Settings s;
    EXPECT_EQ(ReadEnvironment(s, Lookup), 0);
    EXPECT_EQ(s.StampPath.size(), 263u);
}

}  // namespace
}  // namespace tollpost
