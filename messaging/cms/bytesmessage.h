/*
 * Defines read-only access to a message whose body is raw bytes, returned by value.
 */
#ifndef PHAROLUX_CMS_BYTESMESSAGE_H
#define PHAROLUX_CMS_BYTESMESSAGE_H

#include "message.h"

#include <vector>

namespace cms {

class BytesMessage : public Message
{
public:
    virtual int getBodyLength() const = 0;
    virtual std::vector<unsigned char> getBodyBytes() const = 0;
};

} // namespace cms

#endif
