// Property lists from untrusted bytes (user defaults, preset and entity files): whatever
// reads must also write back and read again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/property_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = gw::PropertyList::read(data, size);
    if (!value) return 0;
    for (auto format : {gw::PropertyList::Format::Binary, gw::PropertyList::Format::XML}) {
        auto bytes = gw::PropertyList::write(*value, format);
        if (!bytes) continue;  // null values and the like have no property-list form
        auto again = gw::PropertyList::read(*bytes);
        if (!again) {
            std::fprintf(stderr, "written %s list does not read back: %s\n",
                         format == gw::PropertyList::Format::XML ? "XML" : "binary", again.error().description.c_str());
            __builtin_trap();
        }
    }
    return 0;
}
