/*
 * Splits a destination's text at its first question mark into a name and consumer options, and
 * checks each option as it is read. The two helpers turn an option's text into a number or a flag,
 * and raise an exception that quotes the option and the value. The first bad option ends the
 * parse, so a caller gets a complete result or none.
 */
#include "destinationname.h"

#include "cmsexception.h"

#include <cerrno>
#include <cstdlib>

namespace openwire {

namespace {

int integer(const std::string& option, const std::string& value, long low, long high)
{
    char* end = nullptr;
    errno = 0;
    const long number = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
    // The empty test comes first because end is still null then and must not be dereferenced. A
    // leftover character, as in "5x", or an overflow reported through errno is refused too.
    if (value.empty() || *end != '\0' || errno != 0 || number < low || number > high)
        throw cms::CMSException("Destination option '" + option + "' takes a whole number from "
                                + std::to_string(low) + " to " + std::to_string(high) + ", not '" + value + "'");
    return static_cast<int>(number);
}

bool boolean(const std::string& option, const std::string& value)
{
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    throw cms::CMSException("Destination option '" + option + "' takes true or false, not '" + value + "'");
}

} // namespace

DestinationName DestinationName::parse(const std::string& text)
{
    DestinationName parsed;
    const std::size_t question = text.find('?');
    parsed.name = text.substr(0, question);
    if (parsed.name.empty())
        throw cms::CMSException("A destination needs a name");
    if (question == std::string::npos)
        return parsed;
    std::size_t at = question + 1;
    // For "Q?consumer.priority=5", 21 characters long, at goes from 2 to 22 and the loop ends.
    while (at <= text.size()) {
        std::size_t end = text.find('&', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(at, end - at);
        at = end + 1;
        // Doubled or trailing ampersands, and a bare "NAME?", give empty pairs.
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        const std::string option = pair.substr(0, equals);
        if (equals == std::string::npos)
            throw cms::CMSException("Destination option '" + option + "' has no value");
        const std::string value = pair.substr(equals + 1);
        // A repeated option overwrites the earlier value.
        if (option == "consumer.exclusive")
            parsed.options.exclusive = boolean(option, value);
        else if (option == "consumer.prefetchSize")
            // 0 would ask for messages to be pulled, which this client does not do.
            parsed.options.prefetchSize = integer(option, value, 1, 1000000);
        else if (option == "consumer.priority")
            parsed.options.priority = integer(option, value, 0, 127);
        else
            throw cms::CMSException("Unknown destination option '" + option + "' in '" + text + "'");
    }
    return parsed;
}

} // namespace openwire
