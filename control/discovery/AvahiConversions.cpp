/*
 * Converts between Qt values and Avahi's C types: TXT string lists both ways, and a resolved
 * address into a QHostAddress. ToAvahiTxt hands back an owning list that frees itself, while
 * FromAvahiTxt only reads the list it is given and leaves it with the caller.
 */
#include "AvahiConversions.h"

#include <QNetworkInterface>

namespace corvanet {

namespace {
constexpr qsizetype kMaxTxtString = 255;
}

AvahiTxtList ToAvahiTxt(const QList<QByteArray>& strings)
{
    AvahiStringList* list = nullptr;
    // Avahi prepends: add from the last so that the record keeps the given order.
    for (auto it = strings.crbegin(); it != strings.crend(); ++it) {
        // left() caps each string at 255 bytes, so a 300-byte string goes in as its first 255.
        const QByteArray text = it->left(kMaxTxtString);
        list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(text.constData()), size_t(text.size()));
    }
    return AvahiTxtList(list);
}

QList<QByteArray> FromAvahiTxt(AvahiStringList* list)
{
    QList<QByteArray> strings;
    for (AvahiStringList* item = list; item; item = avahi_string_list_get_next(item))
        strings.append(QByteArray(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                  qsizetype(avahi_string_list_get_size(item))));
    return strings;
}

QHostAddress ToHostAddress(const AvahiAddress* address, int interfaceIndex)
{
    if (!address)
        return {};
    char text[AVAHI_ADDRESS_STR_MAX] {};
    avahi_address_snprint(text, sizeof text, address);
    QHostAddress host(QString::fromLatin1(text));
    // Only link-local IPv6 needs a scope to be usable; other addresses are returned as parsed.
    if (host.protocol() == QAbstractSocket::IPv6Protocol && host.isLinkLocal())
        host.setScopeId(QNetworkInterface::interfaceNameFromIndex(interfaceIndex));
    return host;
}

} // namespace corvanet
