#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/property_list.h"
#include "platform/value.h"

using gw::Value;

TEST(Value, DeepCopyDoesNotShareNestedContainers) {
    Value a;
    a["list"] = gw::ValueArray{1, 2.5, "x"};
    a["inner"]["flag"] = true;
    Value b = a;
    (*b["list"].array())[0] = 99;
    b["inner"]["flag"] = false;
    EXPECT_EQ(a["list"].at(0).toInt(), 1);
    EXPECT_TRUE(a["inner"]["flag"].toBool());
    EXPECT_NE(a, b);
    b = a;
    EXPECT_EQ(a, b);
}

TEST(Value, NumbersConvertAndOtherTypesFallBack) {
    EXPECT_EQ(Value(3.9).toInt(), 3);
    EXPECT_EQ(Value(true).toDouble(), 1.0);
    EXPECT_EQ(Value(uint64_t{1} << 63).toUInt(), uint64_t{1} << 63);
    EXPECT_EQ(Value("7").toInt(-1), -1);
    EXPECT_EQ(Value(1e300).toInt(), INT64_MAX);
    EXPECT_EQ(Value(std::nan("")).toInt(5), 5);
    // Equality is by type: 1 and 1.0 are different values.
    EXPECT_NE(Value(1), Value(1.0));
}

TEST(Value, MissingKeysAndIndicesAreNull) {
    const Value v = gw::ValueDictionary{{"a", 1}};
    EXPECT_TRUE(v["missing"].isNull());
    EXPECT_TRUE(v["a"]["deeper"].isNull());
    EXPECT_TRUE(Value(gw::ValueArray{}).at(3).isNull());
    EXPECT_EQ(v.toJSON(), "{\"a\":1}");
}

// An object is carried as it is: the same object comes back as its own type only, copies
// share it, equality is identity, and neither text nor property lists can hold it.
TEST(Value, ObjectsTravelByIdentity) {
    struct Picture {
        int width = 3;
    };
    auto picture = std::make_shared<Picture>();
    gw::ValueDictionary info{{"picture", Value::object(picture)}};
    const Value copy = Value(info);
    EXPECT_TRUE(copy["picture"].isObject());
    EXPECT_EQ(copy["picture"].object<Picture>(), picture);
    EXPECT_EQ(copy["picture"].object<int>(), nullptr);
    EXPECT_EQ(Value(7).object<Picture>(), nullptr);
    EXPECT_EQ(Value::object(picture), Value::object(picture));
    EXPECT_NE(Value::object(picture), Value::object(std::make_shared<Picture>()));
    EXPECT_TRUE(Value::object(std::shared_ptr<Picture>()).isNull());
    EXPECT_EQ(copy.toJSON(), "{\"picture\":null}");
    EXPECT_FALSE(gw::PropertyList::write(copy, gw::PropertyList::Format::Binary).ok());
}
