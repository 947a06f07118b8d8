#include "util/json_writer.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(JsonWriter, PrettySortedKeys) {
    const auto value = nlohmann::json::parse(R"({"b":[1,{"d":null,"c":true}],"a":"x","e":{},"f":[]})");
    EXPECT_EQ(toJsonText(value), "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": true,\n      \"d\": null\n    }\n  ],\n"
                                 "  \"e\": {},\n  \"f\": []\n}");
}

TEST(JsonWriter, CompactEscapes) {
    const nlohmann::json value = std::string("a/b\n\x0c\t\"\\中\x01");
    EXPECT_EQ(toJsonText(value, kCompactEscapedJson), R"("a\/b\n\u000c\t\"\\中\u0001")");
    EXPECT_EQ(toJsonText(value, kCompactJson), R"("a/b\n\u000c\t\"\\中\u0001")");
}

TEST(JsonWriter, OrderedKeepsInsertionOrder) {
    nlohmann::ordered_json value;
    value["z"] = 0;
    value["a"] = 1.5;
    EXPECT_EQ(toJsonText(value), R"({"z":0,"a":1.5})");
}

} // namespace
} // namespace quillora
