#include "openssllibrary.h"

#include <openssl/opensslv.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace openwire {

namespace {

// The libraries of the version whose headers this is built with: their
// functions must have the types of those headers.
#define PHAROLUX_TEXT(x) #x
#define PHAROLUX_SONAME(library, major) "lib" library ".so." PHAROLUX_TEXT(major)
const char* const sslName = PHAROLUX_SONAME("ssl", OPENSSL_VERSION_MAJOR);
const char* const cryptoName = PHAROLUX_SONAME("crypto", OPENSSL_VERSION_MAJOR);

void* open(const char* name)
{
    // Never closed: OpenSSL keeps state of its own until the process ends.
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        throw std::runtime_error(std::string("cannot load OpenSSL for ssl:// (") + (reason ? reason : name) + ")");
    }
    return handle;
}

} // namespace

const OpenSslLibrary& OpenSslLibrary::get()
{
    // Thread-safe once; a failure is tried again by the next call.
    static const OpenSslLibrary library;
    return library;
}

OpenSslLibrary::OpenSslLibrary()
{
    void* crypto = open(cryptoName);
    void* ssl = open(sslName);
    auto find = [&](const char* name) {
        void* function = dlsym(ssl, name);
        if (!function)
            function = dlsym(crypto, name);
        if (!function)
            throw std::runtime_error(std::string("cannot load OpenSSL for ssl:// (") + sslName + " has no " + name + ")");
        return function;
    };
#define PHAROLUX_OPENSSL_FIND(name) name = reinterpret_cast<decltype(name)>(find(#name));
    PHAROLUX_OPENSSL_FUNCTIONS(PHAROLUX_OPENSSL_FIND)
#undef PHAROLUX_OPENSSL_FIND

    const unsigned long running = OpenSSL_version_num();
    if ((running >> 28) != OPENSSL_VERSION_MAJOR)
        throw std::runtime_error(std::string("cannot use ") + OpenSSL_version(OPENSSL_VERSION)
                                 + " for ssl://: built for " + OPENSSL_VERSION_TEXT);
    if (!OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr))
        throw std::runtime_error("cannot initialise OpenSSL for ssl://");
}

std::string OpenSslLibrary::errorText(unsigned long error) const
{
    if (const char* text = ERR_reason_error_string(error))
        return text;
    char buffer[256];
    ERR_error_string_n(error, buffer, sizeof buffer);
    return buffer;
}

} // namespace openwire
