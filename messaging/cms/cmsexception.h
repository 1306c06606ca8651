#ifndef PHAROLUX_CMS_CMSEXCEPTION_H
#define PHAROLUX_CMS_CMSEXCEPTION_H

#include <exception>
#include <string>
#include <vector>

namespace cms {

// The one exception type of the messaging layer. Besides its own message it
// carries the chain of causes that led to it (outermost first), for example
// the broker's own exception class and text.
class CMSException : public std::exception
{
public:
    explicit CMSException(const std::string& message);
    CMSException(const std::string& message, const std::vector<std::string>& causes);
    ~CMSException() override;

    const std::string& getMessage() const { return message; }
    // Outermost first; empty when the exception has no cause to tell.
    const std::vector<std::string>& getCauses() const { return causes; }

    // The message and its chain of causes on standard error.
    void printStackTrace() const;
    std::string getStackTraceString() const;

    const char* what() const noexcept override { return message.c_str(); }

private:
    std::string message;
    std::vector<std::string> causes;
};

} // namespace cms

#endif
