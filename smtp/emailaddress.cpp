/*
 * Stores name and address exactly as given, without checking or trimming; the getters return
 * references that are valid only while the object lives.
 */
#include "emailaddress.h"

EmailAddress::EmailAddress(const QString &addr, const QString &displayName)
    : name(displayName)
    , address(addr)
{
}

EmailAddress::~EmailAddress() = default;

void EmailAddress::setName(const QString &value) { name = value; }
void EmailAddress::setAddress(const QString &value) { address = value; }
const QString &EmailAddress::getName() const { return name; }
const QString &EmailAddress::getAddress() const { return address; }
