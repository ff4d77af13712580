// The slider's whole-number and quarter-step formatters.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/GWNumberFormatters.h"

using namespace gw;

namespace {

std::optional<QString> display(const GWNumberFormatter& f, const QVariant& v) { return f.stringForObjectValue(v); }

}  // namespace

TEST(NumberFormatters, DisplayTextsRoundTripThroughTheFormat) {
    struct Case {
        QVariant object;
        std::optional<QString> integer, quarter;
    } cases[] = {
        {QVariant(12.345), "12", "12.25"},
        {QVariant(QString("abc")), std::nullopt, std::nullopt},
        {QVariant(2.5), "3", "2.5"},
        {QVariant(-2.5), "-3", "-2.5"},
        {QVariant(12.49), "12", "12.5"},
        {QVariant(12.3), "12", "12.25"},
        {QVariant(12.4), "12", "12.5"},
        {QVariant(-0.1), "0", "0"},  // no negative zero in either form
        {QVariant(0.125), "0", "0.25"},  // halves away from zero: 0.5 -> 1 quarter
        {QVariant(QString(" 12 ")), "12", "12"},
        {QVariant(7), "7", "7"},
        {QVariant(QString("1e2")), "100", "100"},
        {QVariant(QString("inf")), std::nullopt, std::nullopt},
        {QVariant(QString("0x10")), std::nullopt, std::nullopt},
        {QVariant(QStringList{"1"}), std::nullopt, std::nullopt},
        {QVariant(QString("5e9")), "2147483647", "5e+09"},  // saturated, not undefined
    };
    const GWIntegerFormatter integer;
    const GWFloatQuaterFormatter quarter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object.toString().toStdString());
        EXPECT_EQ(display(integer, c.object), c.integer);
        EXPECT_EQ(display(quarter, c.object), c.quarter);
    }
}

TEST(NumberFormatters, ConversionGivesTheNumberKindOfTheFormat) {
    QVariant v;
    ASSERT_TRUE(GWIntegerFormatter().getObjectValue(&v, " 12", nullptr));
    EXPECT_EQ(v.typeId(), QMetaType::Int);
    EXPECT_EQ(v.toInt(), 12);
    ASSERT_TRUE(GWFloatQuaterFormatter().getObjectValue(&v, "-12.3", nullptr));
    EXPECT_EQ(v.typeId(), QMetaType::Float);
    EXPECT_EQ(v.toFloat(), -12.25f);
    EXPECT_FALSE(std::signbit(GWFloatQuaterFormatter().getObjectValue(&v, "-0.1", nullptr) ? v.toFloat() : -1.0f));
    // Without an out object the answer alone is given.
    EXPECT_TRUE(GWIntegerFormatter().getObjectValue(nullptr, "3", nullptr));
}

TEST(NumberFormatters, FailedConversionsGiveTheErrorText) {
    for (const char* text : {"-", "", "12abc", "abc", ".", "1e"}) {
        SCOPED_TRACE(text);
        QString error;
        QVariant v(99);
        EXPECT_FALSE(GWIntegerFormatter().getObjectValue(&v, text, &error));
        EXPECT_EQ(error, QString::fromUtf8("Couldn’t convert to float"));
        EXPECT_EQ(v.toInt(), 99);  // untouched
        error.clear();
        EXPECT_FALSE(GWFloatQuaterFormatter().getObjectValue(&v, text, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(NumberFormatters, TypingAcceptsOnlyWholeNumbersOfTheFormat) {
    struct Case {
        const char* text;
        bool integer, quarter;
    } cases[] = {
        {"", true, true},     {"-", true, true},      {"1", true, true},    {"12", true, true},
        {"12.", false, true},  // the quarter field must let "12.5" be typed
        {"12.5", false, true}, {"-3", true, true},    {"+3", true, true},   {" 12", false, false},
        {"12 ", false, false}, {"1-", false, false},  {"abc", false, false}, {"--", false, false},
        {".5", false, true},   {"1e5", false, true},  {"inf", false, false}, {"+", false, false},
    };
    const GWIntegerFormatter integer;
    const GWFloatQuaterFormatter quarter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(integer.isPartialStringValid(c.text), c.integer);
        EXPECT_EQ(quarter.isPartialStringValid(c.text), c.quarter);
    }
}

TEST(NumberFormatters, TheValidatorRefusesWhatTheFormatterRefuses) {
    GWFormatterValidator validator(std::make_shared<GWIntegerFormatter>());
    int pos = 0;
    QString ok = "-12", bad = "12.";
    EXPECT_EQ(validator.validate(ok, pos), QValidator::Acceptable);
    EXPECT_EQ(validator.validate(bad, pos), QValidator::Invalid);
}

TEST(NumberFormatters, LeadingNumberReadsTheStartOfATypedValue) {
    EXPECT_EQ(leadingNumber("250"), 250);
    EXPECT_EQ(leadingNumber("  -7.5xyz"), -7.5);
    EXPECT_EQ(leadingNumber("abc"), 0);
    EXPECT_EQ(leadingNumber("-"), 0);
}
