/*
 * Scans numbers out of text, converts them in single precision and rounds them to what a format
 * can hold. The scanners answer a length, with 0 for no number, and both the typing checks and the
 * conversions rest on them. getObjectValue scans and converts, then leaves the rounding to the
 * subclass's numberFromFloat. stringForObjectValue first makes a text of its object and sends it
 * the same way, so its answer is already rounded.
 */
#include "ui/GWNumberFormatters.h"

#include <QLocale>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "ui/GWServices.h"

namespace gw {
namespace {

// Only ASCII digits count: isDigit also accepts those of other scripts, which the later Latin-1
// conversion cannot carry. An index at the end of the text gives 0.
int digitsAt(const QString& text, int i) {
    int n = 0;
    while (i + n < text.size() && text[i + n].isDigit() && text[i + n].unicode() < 128) ++n;
    return n;
}

int skipWhiteSpace(const QString& text, int i) {
    while (i < text.size() && text[i].isSpace()) ++i;
    return i;
}

// The scanned text as a single-precision number (C locale, "inf" and hex never get here).
float toFloat(const QString& number) {
    const QByteArray bytes = number.toLatin1();
    // A number too large for float, such as "1e39", becomes infinity, which getObjectValue
    // refuses.
    return std::strtof(bytes.constData(), nullptr);
}

QString numberText(const QVariant& v) {
    if (v.typeId() == QMetaType::Int) return QString::number(v.toInt());
    return QString::number(double(v.toFloat()), 'g', QLocale::FloatingPointShortest);
}

}  // namespace

int scanIntegerNumber(const QString& text, int from) {
    int i = from;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const int d = digitsAt(text, i);
    // A sign without digits is no number: "-" gives 0, "-12a" gives 3.
    return d == 0 ? 0 : i + d - from;
}

int scanDecimalNumber(const QString& text, int from) {
    int i = from;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const int whole = digitsAt(text, i);
    i += whole;
    int fraction = 0;
    if (i < text.size() && text[i] == '.') {
        fraction = digitsAt(text, i + 1);
        // Digits may be missing on one side of the point but not on both: "5." and ".5" give 2,
        // "." gives 0.
        if (whole == 0 && fraction == 0) return 0;
        i += 1 + fraction;
    }
    if (whole == 0 && fraction == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        int j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        const int exponent = digitsAt(text, j);
        // An exponent without digits is left unread, so "2e" gives 1 and "2e+3" gives 4.
        if (exponent > 0) i = j + exponent;
    }
    return i - from;
}

// What follows the number is ignored, unlike in getObjectValue: " 12px" gives 12.
double leadingNumber(const QString& text) {
    const int start = skipWhiteSpace(text, 0);
    const int n = scanDecimalNumber(text, start);
    if (n == 0) return 0;
    const QByteArray bytes = text.mid(start, n).toLatin1();
    return std::strtod(bytes.constData(), nullptr);
}

std::optional<QString> GWNumberFormatter::stringForObjectValue(const QVariant& object) const {
    QString text;
    switch (object.typeId()) {
        case QMetaType::QString: text = object.toString(); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::Bool: text = QString::number(object.toLongLong()); break;
        case QMetaType::Float:
        case QMetaType::Double: text = QString::number(object.toDouble(), 'g', QLocale::FloatingPointShortest); break;
        default: return std::nullopt;
    }
    QVariant number;
    // Parsing the text again applies the format's rounding: the string " 3.6 " becomes "4" with
    // whole numbers and "3.5" with quarter steps.
    if (!getObjectValue(&number, text, nullptr)) return std::nullopt;
    return numberText(number);
}

bool GWNumberFormatter::getObjectValue(QVariant* object, const QString& text, QString* error) const {
    const int start = skipWhiteSpace(text, 0);
    const int n = scanDecimalNumber(text, start);
    const float scanned = n > 0 ? toFloat(text.mid(start, n)) : 0.0f;
    // Trailing white space counts as the end, as with the platform's scanner.
    if (n == 0 || skipWhiteSpace(text, start + n) != text.size() || !std::isfinite(scanned)) {
        if (error) *error = GWSLocalization::localizedStringForKey("Couldn’t convert to float", "Error converting");
        return false;
    }
    // A null object only checks the text. On failure the object is left as it was.
    if (object) *object = numberFromFloat(scanned);
    return true;
}

bool GWIntegerFormatter::isPartialStringValid(const QString& text) const {
    if (text.isEmpty() || text == "-") return true;
    // The scan must reach the end, so "12." and a lone "+" are refused, and so is white space,
    // which getObjectValue would skip.
    return scanIntegerNumber(text, 0) == text.size();
}

QVariant GWIntegerFormatter::numberFromFloat(float scanned) const {
    const float r = std::round(scanned);  // halves away from zero
    // As a float this limit is 2147483648, one more than int holds, so equality must saturate too.
    // The next float below, 2147483520, fits.
    if (r >= 2147483647.0f) return QVariant(int(INT32_MAX));
    if (r <= -2147483648.0f) return QVariant(int(INT32_MIN));
    return QVariant(int(r));
}

bool GWFloatQuaterFormatter::isPartialStringValid(const QString& text) const {
    if (text.isEmpty() || text == "-") return true;
    return scanDecimalNumber(text, 0) == text.size();
}

QVariant GWFloatQuaterFormatter::numberFromFloat(float scanned) const {
    // 1.3 becomes 5.2, then 5, then 1.25. -0.1 rounds to a negative zero, which compares equal to
    // 0 and is replaced below.
    float q = std::round(scanned * 4.0f) * 0.25f;
    if (q == 0.0f) q = 0.0f;  // no "-0"
    return QVariant(q);
}

std::shared_ptr<GWNumberFormatter> formatterForValueFormat(int64_t valueFormat) {
    if (valueFormat == 1) return std::make_shared<GWFloatQuaterFormatter>();
    return std::make_shared<GWIntegerFormatter>();
}

}  // namespace gw
