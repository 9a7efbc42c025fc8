#pragma once
// Field and index descriptors of a table made in a test, in one line each. No test framework
// here: tools that are plain programs use it too.

#include "dbengine/cursor/DataCursor.h"

#include <initializer_list>
#include <string>

namespace vorn::test {

inline TFieldDescriptor RsField(uint16_t number, const std::string& name, uint8_t type, uint8_t size = 0,
                                uint8_t subType = 0) {
    TFieldDescriptor d;
    d.FieldNumber = number;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.SubType = subType;
    return d;
}

inline TIndexDescriptor RsIndex(const std::string& name, std::initializer_list<uint16_t> fields,
                                bool unique) {
    TIndexDescriptor d;
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    int i = 0;
    for (uint16_t f : fields)
        d.FieldNumbers[i++] = f;
    return d;
}

} // namespace vorn::test
