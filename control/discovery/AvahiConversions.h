#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <avahi-common/address.h>
#include <avahi-common/strlst.h>

#include <memory>

namespace corvanet {

struct AvahiStringListFree {
    void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};
using AvahiTxtList = std::unique_ptr<AvahiStringList, AvahiStringListFree>;

// A DNS-SD TXT record's strings, in order, to Avahi's list and back. Strings past the 255 bytes a
// TXT string can hold are cut there.
AvahiTxtList ToAvahiTxt(const QList<QByteArray>& strings);
QList<QByteArray> FromAvahiTxt(AvahiStringList* list);

// An address Avahi resolved on interface `interfaceIndex`; an IPv6 link-local one carries that
// interface as its scope. Null for no address.
QHostAddress ToHostAddress(const AvahiAddress* address, int interfaceIndex);

} // namespace corvanet
