#pragma once
// The slider's two number formats: whole numbers (value format 0) and quarter steps (value
// format 1). Each converts a value to its text, a text to a value, and judges a text while it
// is being typed; GWFormatterValidator puts that judgement on a line edit.
#include <QString>
#include <QValidator>
#include <QVariant>

#include <memory>
#include <optional>

namespace gw {

class GWNumberFormatter {
public:
    virtual ~GWNumberFormatter() = default;
    // The text of a string or number object after a round trip through the format; none for
    // other objects and for texts that are no number.
    std::optional<QString> stringForObjectValue(const QVariant& object) const;
    // The text must hold one number and nothing else (white space around it is skipped).
    // On failure the error holds the localised conversion message.
    bool getObjectValue(QVariant* object, const QString& text, QString* error) const;
    // Accepts "", a lone "-", and a number of the format's kind that fills the whole text.
    virtual bool isPartialStringValid(const QString& text) const = 0;

protected:
    virtual QVariant numberFromFloat(float scanned) const = 0;
};

class GWIntegerFormatter : public GWNumberFormatter {
public:
    bool isPartialStringValid(const QString& text) const override;

protected:
    // Rounded half away from zero, saturated to the 32-bit range.
    QVariant numberFromFloat(float scanned) const override;
};

class GWFloatQuaterFormatter : public GWNumberFormatter {
public:
    bool isPartialStringValid(const QString& text) const override;

protected:
    // (x * 4 rounded) * 0.25 in single precision; a negative zero becomes zero.
    QVariant numberFromFloat(float scanned) const override;
};

// The formatter of a slider value format: quarter steps for 1, whole numbers otherwise.
std::shared_ptr<GWNumberFormatter> formatterForValueFormat(int64_t valueFormat);

// The scanner rules shared by the formatters and the slider's typed values. A decimal
// number is [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?; an integer is
// [+-]? digits. Both read from `from` without skipping anything and answer the length read.
int scanDecimalNumber(const QString& text, int from);
int scanIntegerNumber(const QString& text, int from);
// The number at the start of a text (leading white space skipped), or 0 when there is none.
double leadingNumber(const QString& text);

// Refuses every keystroke the formatter refuses; a text it accepts is final as it stands.
class GWFormatterValidator : public QValidator {
    Q_OBJECT
public:
    explicit GWFormatterValidator(std::shared_ptr<GWNumberFormatter> formatter, QObject* parent = nullptr)
        : QValidator(parent), formatter_(std::move(formatter)) {}
    State validate(QString& input, int&) const override {
        return formatter_ && !formatter_->isPartialStringValid(input) ? Invalid : Acceptable;
    }
    const std::shared_ptr<GWNumberFormatter>& formatter() const { return formatter_; }

private:
    std::shared_ptr<GWNumberFormatter> formatter_;
};

}  // namespace gw
