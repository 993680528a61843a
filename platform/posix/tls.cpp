// OpenSSL client streams, TLS 1.2 and later, without renegotiation. The
// certificate is checked against OpenSSL's default verify paths (the system
// store, or SSL_CERT_FILE / SSL_CERT_DIR when the user sets them) and, by
// the rules of RFC 9525, the configured name or address; the bytes travel
// through the socket service in use, so its time-outs and the deadline of
// the handshake or of the caller's reply bound every step, and a test's
// socket service sees them.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/thread.h"
#include "platform/tls.h"

namespace plat {

namespace {

// What the transport of one session met: the first failure of the socket
// service, kept so a failed TLS call can name the socket's own code.
struct Transport {
  Socket socket = kNoSocket;
  bool failed = false;
  uint32_t error = 0;
  uint32_t socket_timeout_ms = 0;
  TransportDeadline deadline;

  // False, as a failure of the transport, once the deadline has passed.
  bool Allow() {
    if (deadline.Allow()) return true;
    if (!failed) {
      failed = true;
      error = kStreamTimedOut;
    }
    return false;
  }
};

int TransportWrite(BIO* bio, const char* data, int size) {
  auto* t = static_cast<Transport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!t->Allow()) return -1;
  int n = Net().Send(t->socket, data, size);
  if (n < 0 && !t->failed) {
    t->failed = true;
    t->error = Net().LastError();
  }
  return n;
}

int TransportRead(BIO* bio, char* buffer, int size) {
  auto* t = static_cast<Transport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (!t->Allow()) return -1;
  int n = Net().Receive(t->socket, buffer, size);
  if (n < 0 && !t->failed) {
    t->failed = true;
    t->error = Net().LastError();
  }
  return n;
}

long TransportCtrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int TransportCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* TransportMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "plat socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, TransportWrite);
      BIO_meth_set_read(m, TransportRead);
      BIO_meth_set_ctrl(m, TransportCtrl);
      BIO_meth_set_create(m, TransportCreate);
    }
    return m;
  }();
  return method;
}

// The first certificate error the verifier met, kept per session; the
// handshake is let run to its end so that the fingerprint can be reported
// and a pin can overrule the chain.
struct Verdict {
  int first_error = X509_V_OK;
};

int VerdictIndex() {
  static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

int KeepFirstError(int ok, X509_STORE_CTX* store) {
  if (ok == 0) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* verdict = static_cast<Verdict*>(SSL_get_ex_data(ssl, VerdictIndex()));
    if (verdict != nullptr && verdict->first_error == X509_V_OK) {
      verdict->first_error = X509_STORE_CTX_get_error(store);
    }
  }
  return 1;
}

TlsResult ChainResult(int error) {
  switch (error) {
    case X509_V_OK:
      return TlsResult::kOk;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TlsResult::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsResult::kNotYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsResult::kWrongName;
    default:
      return TlsResult::kUntrusted;
  }
}

bool IsAddress(const std::string& name) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

std::string Text(const ASN1_STRING* s) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

// The names the certificate was issued for, as the common name check reads
// them.
CertNames NamesOf(X509* cert) {
  CertNames names;
  auto* sans =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; sans != nullptr && i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans, i);
    if (name->type == GEN_DNS) names.dns.push_back(Text(name->d.dNSName));
    if (name->type == GEN_IPADD) names.addresses.push_back(Text(name->d.iPAddress));
  }
  GENERAL_NAMES_free(sans);
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    if (n >= 0)
      names.common_names.emplace_back(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
  }
  return names;
}

std::string LibraryError() {
  unsigned long code = ERR_peek_last_error();
  if (code == 0) return "";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

class OpenSslStream final : public TlsStream {
 public:
  OpenSslStream(SSL_CTX* ctx, SSL* ssl, std::unique_ptr<Transport> transport)
      : ctx_(ctx), ssl_(ssl), transport_(std::move(transport)) {}
  ~OpenSslStream() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  OpenSslStream(const OpenSslStream&) = delete;
  OpenSslStream& operator=(const OpenSslStream&) = delete;

  int Send(const void* data, int size) override {
    if (size <= 0) return 0;
    ERR_clear_error();
    int n = SSL_write(ssl_, data, size);
    if (n > 0) return n;
    Fail();
    return -1;
  }

  int Receive(void* buffer, int size) override {
    if (size <= 0) return 0;
    ERR_clear_error();
    int n = SSL_read(ssl_, buffer, size);
    if (n > 0) return n;
    if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return 0;
    Fail();
    return -1;
  }

  uint32_t LastError() override { return last_error_; }

  // A record read whole but handed out only in part, or the next one
  // already read in.
  bool Buffered() const override { return SSL_has_pending(ssl_) == 1; }
  void SetDeadline(uint64_t tick) override {
    transport_->deadline.Set(transport_->socket, tick, transport_->socket_timeout_ms);
  }

  void Shutdown() override {
    ERR_clear_error();
    SSL_shutdown(ssl_);
  }

 private:
  void Fail() {
    last_error_ = transport_->failed ? transport_->error : kStreamProtocolError;
    transport_->failed = false;
  }

  SSL_CTX* ctx_;
  SSL* ssl_;
  std::unique_ptr<Transport> transport_;
  uint32_t last_error_ = 0;
};

class OpenSslTls final : public Tls {
 public:
  std::unique_ptr<TlsStream> Connect(Socket s, const TlsCheck& check,
                                     TlsOutcome* outcome) override {
    *outcome = TlsOutcome{};
    ERR_clear_error();
    // A context per session reads the verify paths as the environment names
    // them now; a session is one mailbox visit or one delivery run.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    BIO_METHOD* method = TransportMethod();
    if (ctx == nullptr || method == nullptr || VerdictIndex() < 0) {
      SSL_CTX_free(ctx);
      outcome->result = TlsResult::kUnavailable;
      outcome->detail = LibraryError();
      return nullptr;
    }
    SSL_CTX_set_default_verify_paths(ctx);
    // Servers that end the session by closing the connection after QUIT are
    // the rule; the protocols' own end marks show a cut-off reply. A
    // renegotiation would bring a certificate nobody checks: refused.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL* ssl = SSL_new(ctx);
    BIO* bio = BIO_new(method);
    auto transport = std::make_unique<Transport>();
    transport->socket = s;
    transport->socket_timeout_ms = check.socket_timeout_ms;
    uint64_t bound = TickMs() + kTlsHandshakeMsMax;
    if (check.deadline != 0 && check.deadline < bound) bound = check.deadline;
    transport->deadline.Set(s, bound, check.socket_timeout_ms);
    if (ssl == nullptr || bio == nullptr) {
      BIO_free(bio);
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      outcome->result = TlsResult::kUnavailable;
      outcome->detail = LibraryError();
      return nullptr;
    }
    BIO_set_data(bio, transport.get());
    SSL_set_bio(ssl, bio, bio);
    auto stream = std::make_unique<OpenSslStream>(ctx, ssl, std::move(transport));

    Verdict verdict;
    SSL_set_ex_data(ssl, VerdictIndex(), &verdict);
    SSL_set_verify(ssl, SSL_VERIFY_PEER, KeepFirstError);
    // The name is checked after the handshake, by one rule for both
    // platforms; a host name goes to the server for it to pick its
    // certificate.
    if (!IsAddress(check.server_name) &&
        SSL_set_tlsext_host_name(ssl, check.server_name.c_str()) != 1) {
      outcome->result = TlsResult::kUnavailable;
      outcome->detail = "server name not usable: " + LibraryError();
      return nullptr;
    }

    Transport* t = TransportOf(ssl);
    int rc = SSL_connect(ssl);
    SSL_set_ex_data(ssl, VerdictIndex(), nullptr);
    if (rc != 1) {
      if (t->failed && IsTimeout(t->error)) {
        outcome->result = TlsResult::kTimeout;
        outcome->error = t->error;
      } else if (t->failed) {
        outcome->result = TlsResult::kConnection;
        outcome->error = t->error;
      } else if (SSL_get_error(ssl, rc) == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
        outcome->result = TlsResult::kConnection;
        outcome->error = 0;
      } else {
        outcome->result = TlsResult::kHandshake;
        outcome->detail = LibraryError();
      }
      return nullptr;
    }

    X509* cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr) {
      outcome->result = TlsResult::kUntrusted;
      outcome->detail = "the server sent no certificate";
      return nullptr;
    }
    // The socket's own time-outs again; the reader bounds each reply.
    t->deadline.Set(s, 0, check.socket_timeout_ms);
    uint8_t digest[32];
    unsigned int length = 0;
    bool hashed = X509_digest(cert, EVP_sha256(), digest, &length) == 1 && length == 32;
    TlsResult chain = ChainResult(verdict.first_error);
    if (chain == TlsResult::kOk && !CertificateNamesServer(NamesOf(cert), check.server_name)) {
      chain = TlsResult::kWrongName;
    }
    X509_free(cert);
    if (!hashed) {
      outcome->result = TlsResult::kUnavailable;
      outcome->detail = LibraryError();
      return nullptr;
    }
    outcome->fingerprint = FormatFingerprint(digest);
    outcome->result = JudgeCertificate(check, digest, chain);
    if (outcome->result != TlsResult::kOk) {
      if (outcome->result == TlsResult::kUntrusted) {
        outcome->detail = X509_verify_cert_error_string(verdict.first_error);
      }
      return nullptr;
    }
    return stream;
  }

 private:
  static Transport* TransportOf(SSL* ssl) {
    return static_cast<Transport*>(BIO_get_data(SSL_get_rbio(ssl)));
  }
};

OpenSslTls g_real;

}  // namespace

Tls& RealTls() {
  return g_real;
}

}  // namespace plat
