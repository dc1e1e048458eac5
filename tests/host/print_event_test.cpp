// The host stand-in prints an event's text, which fills its 128-byte field
// with no zero when it is that long: one short of full, exactly full and a
// field with no zero all print their text and nothing that lies after it.
#include "sim/host/host_commands.h"
#include "tests/support/memory_stream.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace {

struct TextCase {
    const char *name;
    size_t length; // characters in the field, the rest zero
};

const TextCase kTextCases[] = {
    {"one_short_of_full", 126},
    {"exactly_full", 127},
    {"field_without_zero", 128},
};

TEST(HostPrintEvent, TextAtTheEdgeOfItsField)
{
    for (const TextCase &c : kTextCases) {
        SCOPED_TRACE(c.name);
        // What follows the record in memory must not be printed with it.
        struct {
            PluginEvent event;
            char after[8];
        } area;
        memset(&area, 0, sizeof area);
        area.event.iCode = 7;
        memset(area.event.szText, 'T', c.length);
        memcpy(area.after, "GUARD", 6);
        MemoryStream out;
        HostPrintEvent(&area.event, out.file());
        EXPECT_EQ("event: code=0x00000007 (7) text=\"" + std::string(c.length, 'T') + "\"\n", out.All());
    }
}

} // namespace
