#ifndef PHAROLUX_OPENWIRE_OPENSSLLIBRARY_H
#define PHAROLUX_OPENWIRE_OPENSSLLIBRARY_H

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

namespace openwire {

// OpenSSL's libraries, loaded when the first ssl:// link is made. Linked in,
// they would cost every daemon some 2 MB of resident memory, and a
// daemon whose broker is tcp:// never uses them. The functions are those of
// the headers this is built with, called through pointers of their own types.
class OpenSslLibrary
{
public:
    // Loads and initialises the libraries once; raises std::runtime_error
    // when they cannot be loaded.
    static const OpenSslLibrary& get();

    OpenSslLibrary(const OpenSslLibrary&) = delete;
    OpenSslLibrary& operator=(const OpenSslLibrary&) = delete;

#define PHAROLUX_OPENSSL_FUNCTIONS(F) \
    F(OpenSSL_version_num) \
    F(OpenSSL_version) \
    F(OPENSSL_init_ssl) \
    F(TLS_client_method) \
    F(SSL_CTX_new) \
    F(SSL_CTX_free) \
    F(SSL_CTX_ctrl) \
    F(SSL_CTX_set_options) \
    F(SSL_CTX_set_default_verify_paths) \
    F(SSL_CTX_load_verify_locations) \
    F(SSL_new) \
    F(SSL_free) \
    F(SSL_set_bio) \
    F(SSL_ctrl) \
    F(SSL_set_verify) \
    F(SSL_set1_host) \
    F(SSL_set_hostflags) \
    F(SSL_get0_param) \
    F(SSL_set_ex_data) \
    F(SSL_get_ex_data) \
    F(SSL_get_ex_data_X509_STORE_CTX_idx) \
    F(SSL_connect) \
    F(SSL_read) \
    F(SSL_write) \
    F(SSL_get_error) \
    F(SSL_shutdown) \
    F(SSL_get_verify_result) \
    F(SSL_get_version) \
    F(SSL_get_current_cipher) \
    F(SSL_CIPHER_get_name) \
    F(ERR_get_error) \
    F(ERR_clear_error) \
    F(ERR_reason_error_string) \
    F(ERR_error_string_n) \
    F(BIO_get_new_index) \
    F(BIO_meth_new) \
    F(BIO_meth_set_write) \
    F(BIO_meth_set_read) \
    F(BIO_meth_set_ctrl) \
    F(BIO_new) \
    F(BIO_free) \
    F(BIO_set_data) \
    F(BIO_get_data) \
    F(BIO_set_init) \
    F(BIO_set_flags) \
    F(BIO_clear_flags) \
    F(X509_verify_cert_error_string) \
    F(X509_STORE_CTX_get_error) \
    F(X509_STORE_CTX_get_error_depth) \
    F(X509_STORE_CTX_get_current_cert) \
    F(X509_STORE_CTX_get_ex_data) \
    F(X509_VERIFY_PARAM_set1_ip_asc) \
    F(X509_get_subject_name) \
    F(X509_get_issuer_name) \
    F(X509_NAME_oneline) \
    F(X509_get_ext_d2i) \
    F(GENERAL_NAMES_free) \
    F(OPENSSL_sk_num) \
    F(OPENSSL_sk_value) \
    F(ASN1_STRING_get0_data) \
    F(ASN1_STRING_length)

#define PHAROLUX_OPENSSL_POINTER(name) decltype(&::name) name = nullptr;
    PHAROLUX_OPENSSL_FUNCTIONS(PHAROLUX_OPENSSL_POINTER)
#undef PHAROLUX_OPENSSL_POINTER

    // The words of one error of OpenSSL's queue: its reason, or its code
    // where OpenSSL has no reason text for it.
    std::string errorText(unsigned long error) const;

private:
    OpenSslLibrary();
};

} // namespace openwire

#endif
