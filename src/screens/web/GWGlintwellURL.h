#pragma once
// Addresses of the product's web pages: a scheme, a host, a path and query attributes turned
// into one address string, with the attributes every request of the service carries.
#include <QMap>
#include <QString>
#include <QVariant>

namespace gw {

// Query attributes: string values; a null QVariant is written as the key alone.
using GWURLAttributes = QMap<QString, QVariant>;

class GWURLSerializer {
public:
    GWURLSerializer() = default;
    GWURLSerializer(QString protocolName, QString hostName)
        : protocolName(std::move(protocolName)), hostName(std::move(hostName)) {}
    virtual ~GWURLSerializer() = default;

    QString path;  // without the leading slash; may hold slashes itself
    GWURLAttributes attributes;
    QString protocolName;  // without "://"
    QString hostName;
    GWURLAttributes requiredAttributes;  // not used in building an address

    // The attributes every address of the class carries: none here.
    static GWURLAttributes staticAttributesDic() { return {}; }
    QString URLString() const { return URLString(false); }
    // Empty when neither scheme nor host is set.
    QString URLString(bool ignoreStaticAttributes) const;

    // The form-style query of the attributes: sorted keys, key=value joined by "&", both
    // sides percent-encoded except letters, digits, "-._~", "/" and "?".
    static QString queryString(const GWURLAttributes& attributes);
    static QString percentEncode(const QString& text);

protected:
    virtual GWURLAttributes classStaticAttributes() const { return staticAttributesDic(); }
};

class GWGlintwellURL : public GWURLSerializer {
public:
    static constexpr const char* kScheme = "https";
    static constexpr const char* kAPIHost = "api.glintwell.com";

    static GWURLAttributes staticAttributesDic();
    // The selector is spelled so.
    static QString URLWithPath(const QString& path, const GWURLAttributes& attributes, bool ingoreStaticAttributes);
    static QString URLWithPath(const QString& path, const GWURLAttributes& attributes) {
        return URLWithPath(path, attributes, false);
    }
    static QString URLWithPath(const QString& path) { return URLWithPath(path, {}, false); }
    static QString viewURLWithPath(const QString& path, const GWURLAttributes& attributes);
    static QString viewURLWithPath(const QString& path) { return viewURLWithPath(path, {}); }

    static QString feedback() { return viewURLWithPath("feedback"); }
    static QString onboarding() { return viewURLWithPath("onboarding"); }
    static QString getStarted() { return URLWithPath("get-started"); }
    static QString quit() { return URLWithPath("quit"); }

protected:
    using GWURLSerializer::GWURLSerializer;
    GWURLAttributes classStaticAttributes() const override { return staticAttributesDic(); }
};

struct GWMultiversionedHelpers {
    // The language code of the current locale ("de" for German).
    static QString localeLanguageCode();
};

}  // namespace gw
