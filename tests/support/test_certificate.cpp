/*
 * Makes one self-signed certificate and key per test process by running the openssl tool on the
 * first call to testCertificate(). Both files go to a folder named after the process id, which is
 * removed when static objects are destroyed at exit.
 */
#include "support/test_certificate.h"

#include "util/child_process.h"

#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quillora::test {

namespace {

constexpr const char* kSubjectAltNames =
    "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:api.openai.com,DNS:api.groq.com,DNS:openrouter.ai,"
    "DNS:generativelanguage.googleapis.com,DNS:api.llama.com,DNS:api.norvalelearn.com,DNS:downloads.norvalelearn.com,"
    "DNS:norvalelearn.com,DNS:staging.norvalelearn.com,DNS:api.mistral.ai,"
    "DNS:api.deepseek.com,DNS:api.cerebras.ai,DNS:*.openai.azure.com,DNS:*.cognitiveservices.azure.com,"
    "DNS:*.services.ai.azure.com,DNS:*.example.test";

TestCertificate makeCertificate() {
    // The process id in the name gives each test process running side by side its own files.
    auto folder = std::filesystem::temp_directory_path() / ("quillora-test-cert-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    TestCertificate made{folder / "cert.pem", folder / "key.pem"};
    // An EC key on P-256, left unencrypted by -nodes, valid for two days, with the subject
    // alternative names above; standard input is empty and the stop token never fires.
    auto result = runChildProcess("/usr/bin/openssl",
                                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                   "-nodes", "-days", "2", "-subj", "/CN=quillora-test", "-addext", kSubjectAltNames,
                                   "-keyout", made.privateKey.string(), "-out", made.certificate.string()},
                                  "", std::stop_token());
    // A non-zero exit throws with openssl's standard error, so the first caller learns why.
    if (result.exitStatus != 0) throw std::runtime_error("openssl failed: " + result.standardError);
    return made;
}

// Ties the folder's removal to the lifetime of the static holder below.
struct CertificateHolder {
    TestCertificate value = makeCertificate();
    ~CertificateHolder() {
        std::error_code ignored;
        std::filesystem::remove_all(value.certificate.parent_path(), ignored);
    }
};

} // namespace

const TestCertificate& testCertificate() {
    // A function-local static is built once even under concurrent first calls; if makeCertificate
    // throws, it stays unbuilt and the next call tries again.
    static CertificateHolder holder;
    return holder.value;
}

} // namespace quillora::test
