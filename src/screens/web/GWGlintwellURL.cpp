/*
 * Builds page addresses as strings: a caller's attributes are merged with those of the class, then
 * written as a query in key order after the scheme, host and path. The static helpers fill a
 * temporary object and end in URLString, which fetches the class's own attributes through a
 * virtual call. Only the query is percent-encoded; the path goes in as it was given.
 */
#include "screens/web/GWGlintwellURL.h"

#include <QLocale>
#include <QStringList>

namespace gw {

QString GWURLSerializer::percentEncode(const QString& text) {
    // The characters a query may hold, less those that would change its structure.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("/?"));
}

QString GWURLSerializer::queryString(const GWURLAttributes& attributes) {
    QStringList pairs;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QString key = percentEncode(it.key());
        // A null value gives the bare key, an empty string keeps its equals sign: a = null and b =
        // "" give "a&b=".
        pairs << (it.value().isNull() ? key : key + "=" + percentEncode(it.value().toString()));
    }
    return pairs.join("&");
}

QString GWURLSerializer::URLString(bool ignoreStaticAttributes) const {
    if (protocolName.isEmpty() && hostName.isEmpty()) return {};
    GWURLAttributes all = attributes;
    if (!ignoreStaticAttributes) all.insert(classStaticAttributes());  // the class's values win
    QString address = QString("%1://%2").arg(protocolName, hostName);
    if (!path.isEmpty()) address += "/" + path;
    const QString query = queryString(all);
    if (!query.isEmpty()) address += "?" + query;
    return address;
}

GWURLAttributes GWGlintwellURL::staticAttributesDic() {
    GWURLAttributes attributes = GWURLSerializer::staticAttributesDic();
    // The service tells its pages apart by these; it knows no other system than "mac".
    attributes.insert("os", "mac");
    attributes.insert("locale", GWMultiversionedHelpers::localeLanguageCode());
    attributes.insert("version", "2.0");
    return attributes;
}

QString GWGlintwellURL::URLWithPath(const QString& path, const GWURLAttributes& attributes,
                                    bool ingoreStaticAttributes) {
    GWGlintwellURL url(kScheme, kAPIHost);
    url.path = path;
    url.attributes = attributes;
    return url.URLString(ingoreStaticAttributes);
}

QString GWGlintwellURL::viewURLWithPath(const QString& path, const GWURLAttributes& attributes) {
    // "feedback" and "/feedback" both give "views/feedback"; "" and "/" give plain "views". Only
    // one leading slash is dropped.
    QString joined = "views";
    const QString tail = path.startsWith('/') ? path.mid(1) : path;
    if (!tail.isEmpty()) joined += "/" + tail;
    return URLWithPath(joined, attributes);
}

QString GWMultiversionedHelpers::localeLanguageCode() {
    // Part 1 holds the two-letter codes only, so a language without one gives an empty string.
    return QLocale::languageToCode(QLocale().language(), QLocale::ISO639Part1);
}

}  // namespace gw
