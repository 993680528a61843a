// Schannel client streams (SSPI, secur32 and crypt32), TLS 1.2, without
// renegotiation. Schannel is told to leave the certificate to us, and we
// check it ourselves: the chain is built with CertGetCertificateChain, its
// trust status read, the SSL policy applied by
// CertVerifyCertificateChainPolicy, because not every Schannel refuses a
// bad certificate by itself and a partial chain can pass the policy check
// alone, and the name checked by the rules of RFC 9525 shared with the
// other platform. The bytes travel through the socket service in use, so
// its time-outs and the deadline of the handshake or of the caller's reply
// bound every step.
#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>
#include <sspi.h>
#include <winsock.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/thread.h"
#include "platform/tls.h"

namespace plat {

namespace {

// A record is at most 16 KB of text plus its framing; a handshake flight
// (the certificate chain) stays well within this. More is a peer that
// never completes a message.
constexpr size_t kMaxPending = 64 * 1024;

constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

std::string StatusText(SECURITY_STATUS status) {
  char text[32];
  std::snprintf(text, sizeof text, "Schannel 0x%08lX", static_cast<unsigned long>(status));
  return text;
}

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

// The names the certificate was issued for, as the name check reads them.
CertNames NamesOf(PCCERT_CONTEXT cert) {
  CertNames out;
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                          cert->pCertInfo->rgExtension);
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (ext != nullptr &&
      CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                          ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
      const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
      if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && e.pwszDNSName != nullptr) {
        // DNS names are IA5 text: a character beyond ASCII makes the name
        // one no host name of ours can match.
        std::string dns;
        for (const wchar_t* p = e.pwszDNSName; *p != L'\0'; ++p) {
          dns += *p < 0x80 ? static_cast<char>(*p) : '\x01';
        }
        out.dns.push_back(dns);
      } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
        out.addresses.emplace_back(reinterpret_cast<const char*>(e.IPAddress.pbData),
                                   e.IPAddress.cbData);
      }
    }
    LocalFree(names);
  }
  char cn[256];
  DWORD n = CertGetNameStringA(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                               cn, sizeof cn);
  if (n > 1) out.common_names.emplace_back(cn);
  return out;
}

// The SSL policy's verdict on the chain; the name is left out (the policy
// takes a common name beside the subject's other names, and partial
// wildcards on some systems): it is checked by the shared rule.
DWORD PolicyError(PCCERT_CHAIN_CONTEXT chain, const std::string& server_name) {
  std::wstring wide = Wide(server_name);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra;
  std::memset(&extra, 0, sizeof extra);
  extra.cbSize = sizeof extra;
  extra.dwAuthType = AUTHTYPE_SERVER;
  extra.fdwChecks = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID
  extra.pwszServerName = &wide[0];
  CERT_CHAIN_POLICY_PARA policy;
  std::memset(&policy, 0, sizeof policy);
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &extra;
  CERT_CHAIN_POLICY_STATUS verdict;
  std::memset(&verdict, 0, sizeof verdict);
  verdict.cbSize = sizeof verdict;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict)) {
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  }
  return verdict.dwError;
}

// The chain, date and name verdict on the server's certificate.
TlsResult CheckChain(PCCERT_CONTEXT cert, const std::string& server_name, std::string* detail) {
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para;
  std::memset(&para, 0, sizeof para);
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                               &chain)) {
    *detail = "no chain could be built, error " + std::to_string(GetLastError());
    return TlsResult::kUntrusted;
  }
  // Revocation is not asked for, so its "unknown" marks say nothing.
  const DWORD ignored = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  const DWORD status = chain->TrustStatus.dwErrorStatus & ~ignored;
  TlsResult result = TlsResult::kOk;
  char bits[48];
  if ((status & ~(CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_CTL_IS_NOT_TIME_VALID)) != 0) {
    std::snprintf(bits, sizeof bits, "trust status 0x%08lX", static_cast<unsigned long>(status));
    *detail = bits;
    result = TlsResult::kUntrusted;
  } else if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
    result = CertVerifyTimeValidity(nullptr, cert->pCertInfo) < 0 ? TlsResult::kNotYetValid
                                                                  : TlsResult::kExpired;
  } else {
    DWORD error = PolicyError(chain, server_name);
    if (error == 0 && !CertificateNamesServer(NamesOf(cert), server_name)) {
      error = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    }
    if (error != 0) {
      switch (static_cast<HRESULT>(error)) {
        case CERT_E_CN_NO_MATCH:
          result = TlsResult::kWrongName;
          break;
        case CERT_E_EXPIRED:
          result = CertVerifyTimeValidity(nullptr, cert->pCertInfo) < 0 ? TlsResult::kNotYetValid
                                                                        : TlsResult::kExpired;
          break;
        default:
          std::snprintf(bits, sizeof bits, "policy 0x%08lX", static_cast<unsigned long>(error));
          *detail = bits;
          result = TlsResult::kUntrusted;
      }
    }
  }
  CertFreeCertificateChain(chain);
  return result;
}

class SchannelStream final : public TlsStream {
 public:
  SchannelStream(Socket s, const std::string& server_name) : socket_(s), target_(server_name) {
    std::memset(&cred_, 0, sizeof cred_);
    std::memset(&ctx_, 0, sizeof ctx_);
    std::memset(&sizes_, 0, sizeof sizes_);
  }
  ~SchannelStream() override {
    if (have_ctx_) DeleteSecurityContext(&ctx_);
    if (have_cred_) FreeCredentialsHandle(&cred_);
  }
  SchannelStream(const SchannelStream&) = delete;
  SchannelStream& operator=(const SchannelStream&) = delete;

  void Open(const TlsCheck& check, TlsOutcome* outcome) {
    socket_timeout_ms_ = check.socket_timeout_ms;
    uint64_t bound = TickMs() + kTlsHandshakeMsMax;
    if (check.deadline != 0 && check.deadline < bound) bound = check.deadline;
    deadline_.Set(socket_, bound, socket_timeout_ms_);
    SCHANNEL_CRED cred;
    std::memset(&cred, 0, sizeof cred);
    cred.dwVersion = SCHANNEL_CRED_VERSION;
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    // TLS 1.2, said rather than left to the system's defaults, which on
    // older systems still offer TLS 1.0 and SSL 3.
    cred.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    TimeStamp expiry;
    SECURITY_STATUS status =
        AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
                                  nullptr, &cred, nullptr, nullptr, &cred_, &expiry);
    if (status != SEC_E_OK) {
      outcome->result = TlsResult::kUnavailable;
      outcome->detail = StatusText(status);
      return;
    }
    have_cred_ = true;
    if (!Handshake(outcome)) return;
    // The socket's own time-outs again; the reader bounds each reply.
    deadline_.Set(socket_, 0, socket_timeout_ms_);
    SecPkgContext_ConnectionInfo info;
    std::memset(&info, 0, sizeof info);
    if (QueryContextAttributesA(&ctx_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
      tls13_ = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
    }
    if (QueryContextAttributesA(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK ||
        sizes_.cbMaximumMessage == 0) {
      outcome->result = TlsResult::kHandshake;
      outcome->detail = "no stream sizes";
      return;
    }
    PCCERT_CONTEXT cert = nullptr;
    status = QueryContextAttributesA(&ctx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
    if (status != SEC_E_OK || cert == nullptr) {
      outcome->result = TlsResult::kUntrusted;
      outcome->detail = "the server sent no certificate";
      return;
    }
    uint8_t digest[32];
    if (!Sha256(cert->pbCertEncoded, cert->cbCertEncoded, digest)) {
      CertFreeCertificateContext(cert);
      outcome->result = TlsResult::kUnavailable;
      outcome->detail = "SHA-256 not available, error " + std::to_string(GetLastError());
      return;
    }
    outcome->fingerprint = FormatFingerprint(digest);
    std::string detail;
    TlsResult chain =
        check.pin.empty() ? CheckChain(cert, check.server_name, &detail) : TlsResult::kOk;
    CertFreeCertificateContext(cert);
    outcome->result = JudgeCertificate(check, digest, chain);
    if (outcome->result == TlsResult::kUntrusted) outcome->detail = detail;
  }

  int Send(const void* data, int size) override {
    if (size <= 0) return 0;
    size_t chunk = static_cast<size_t>(size);
    if (chunk > sizes_.cbMaximumMessage) chunk = sizes_.cbMaximumMessage;
    std::vector<char> record(sizes_.cbHeader + chunk + sizes_.cbTrailer);
    std::memcpy(record.data() + sizes_.cbHeader, data, chunk);
    SecBuffer buffers[4];
    buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {static_cast<unsigned long>(chunk), SECBUFFER_DATA,
                  record.data() + sizes_.cbHeader};
    buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER,
                  record.data() + sizes_.cbHeader + chunk};
    buffers[3] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status = EncryptMessage(&ctx_, 0, &desc, 0);
    if (status != SEC_E_OK) {
      last_error_ = kStreamProtocolError;
      return -1;
    }
    size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (!SendAllRaw(record.data(), total)) return -1;
    return static_cast<int>(chunk);
  }

  int Receive(void* buffer, int size) override {
    if (size <= 0) return 0;
    while (plain_.size() == plain_start_) {
      plain_.clear();
      plain_start_ = 0;
      if (closed_) return 0;
      int got = Decrypt();
      if (got <= 0) return got;
    }
    size_t n = plain_.size() - plain_start_;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    std::memcpy(buffer, plain_.data() + plain_start_, n);
    plain_start_ += n;
    return static_cast<int>(n);
  }

  uint32_t LastError() override { return last_error_; }

  // Decrypted bytes not handed out yet, or received bytes not yet
  // decrypted (often the next record, whole).
  bool Buffered() const override { return plain_start_ < plain_.size() || !pending_.empty(); }
  void SetDeadline(uint64_t tick) override { deadline_.Set(socket_, tick, socket_timeout_ms_); }

  void Shutdown() override {
    DWORD token = SCHANNEL_SHUTDOWN;
    SecBuffer in = {sizeof token, SECBUFFER_TOKEN, &token};
    SecBufferDesc in_desc = {SECBUFFER_VERSION, 1, &in};
    if (ApplyControlToken(&ctx_, &in_desc) != SEC_E_OK) return;
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    SECURITY_STATUS status =
        InitializeSecurityContextA(&cred_, &ctx_, const_cast<char*>(target_.c_str()), kContextFlags,
                                   0, 0, nullptr, 0, nullptr, &out_desc, &attributes, nullptr);
    if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && out.pvBuffer != nullptr) {
      SendAllRaw(out.pvBuffer, out.cbBuffer);
    }
    if (out.pvBuffer != nullptr) FreeContextBuffer(out.pvBuffer);
  }

 private:
  // Appends what one receive brings to the encrypted input; false, with the
  // outcome or last error set, when the socket failed or the peer closed.
  int ReadMore() {
    if (pending_.size() >= kMaxPending) {
      last_error_ = kStreamProtocolError;
      return -1;
    }
    if (!deadline_.Allow()) {
      last_error_ = kStreamTimedOut;
      return -1;
    }
    size_t used = pending_.size();
    pending_.resize(kMaxPending);
    int n = Net().Receive(socket_, pending_.data() + used, static_cast<int>(kMaxPending - used));
    pending_.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) last_error_ = Net().LastError();
    return n;
  }

  // Sends all of data, each send within the deadline; false with the error
  // kept.
  bool SendAllRaw(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      if (!deadline_.Allow()) {
        last_error_ = kStreamTimedOut;
        return false;
      }
      int n = Net().Send(socket_, p, static_cast<int>(size));
      if (n <= 0) {
        last_error_ = Net().LastError();
        return false;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  // Keeps the bytes Schannel did not use (an EXTRA buffer: the tail of the
  // input), or none.
  void KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 &&
        extra.cbBuffer <= pending_.size()) {
      std::memmove(pending_.data(), pending_.data() + pending_.size() - extra.cbBuffer,
                   extra.cbBuffer);
      pending_.resize(extra.cbBuffer);
    } else {
      pending_.clear();
    }
  }

  // Runs the client side of a handshake (the first one, or one the server
  // asks for later) until the context is complete.
  bool Handshake(TlsOutcome* outcome) {
    bool need_input = have_ctx_ && pending_.empty();
    for (int round = 0; round < 64; ++round) {
      if (need_input) {
        int n = ReadMore();
        if (n <= 0) {
          outcome->result = n == 0 || pending_.size() < kMaxPending ? TlsResult::kConnection
                                                                    : TlsResult::kHandshake;
          outcome->error = n == 0 ? 0 : last_error_;
          if (n < 0 && IsTimeout(last_error_)) outcome->result = TlsResult::kTimeout;
          if (outcome->result == TlsResult::kHandshake) outcome->detail = "handshake too long";
          return false;
        }
      }
      // A TLS record starts with its content type (20 to 24); a server that
      // answers in its plain protocol is named as such.
      if (!pending_.empty() && (pending_[0] < 20 || pending_[0] > 24)) {
        outcome->result = TlsResult::kHandshake;
        outcome->detail = "the server answered without TLS";
        return false;
      }
      SecBuffer in[2] = {
          {static_cast<unsigned long>(pending_.size()), SECBUFFER_TOKEN, pending_.data()},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc in_desc = {SECBUFFER_VERSION, 2, in};
      SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc out_desc = {SECBUFFER_VERSION, 1, &out};
      ULONG attributes = 0;
      SECURITY_STATUS status = InitializeSecurityContextA(
          &cred_, have_ctx_ ? &ctx_ : nullptr, const_cast<char*>(target_.c_str()), kContextFlags, 0,
          0, have_ctx_ ? &in_desc : nullptr, 0, have_ctx_ ? nullptr : &ctx_, &out_desc, &attributes,
          nullptr);
      const bool first = !have_ctx_;
      if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) have_ctx_ = true;
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        if (out.pvBuffer != nullptr) FreeContextBuffer(out.pvBuffer);
        need_input = true;
        continue;
      }
      bool sent = true;
      if (out.pvBuffer != nullptr) {
        if (out.cbBuffer > 0) sent = SendAllRaw(out.pvBuffer, out.cbBuffer);
        FreeContextBuffer(out.pvBuffer);
      }
      if (!sent) {
        outcome->result = IsTimeout(last_error_) ? TlsResult::kTimeout : TlsResult::kConnection;
        outcome->error = last_error_;
        return false;
      }
      if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
          status == SEC_I_INCOMPLETE_CREDENTIALS) {
        if (!first) KeepExtra(in[1]);
        if (status == SEC_E_OK) return true;
        need_input = pending_.empty();
        continue;
      }
      outcome->result = TlsResult::kHandshake;
      outcome->detail = StatusText(status);
      return false;
    }
    outcome->result = TlsResult::kHandshake;
    outcome->detail = "handshake does not end";
    return false;
  }

  // Decrypts the next record into plain_: its size (0 for an empty record
  // is retried by the caller), 0 when the session or connection ended, -1
  // on error.
  int Decrypt() {
    for (;;) {
      if (pending_.empty()) {
        int n = ReadMore();
        if (n <= 0) return n;
      }
      SecBuffer buffers[4] = {
          {static_cast<unsigned long>(pending_.size()), SECBUFFER_DATA, pending_.data()},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc = {SECBUFFER_VERSION, 4, buffers};
      SECURITY_STATUS status = DecryptMessage(&ctx_, &desc, 0, nullptr);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        int n = ReadMore();
        if (n <= 0) return n;
        continue;
      }
      if (status == SEC_I_CONTEXT_EXPIRED) {
        closed_ = true;
        return 0;
      }
      if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) {
        last_error_ = kStreamProtocolError;
        return -1;
      }
      const SecBuffer* extra = nullptr;
      for (const SecBuffer& b : buffers) {
        if (b.BufferType == SECBUFFER_DATA && b.cbBuffer > 0) {
          const char* p = static_cast<const char*>(b.pvBuffer);
          plain_.insert(plain_.end(), p, p + b.cbBuffer);
        } else if (b.BufferType == SECBUFFER_EXTRA) {
          extra = &b;
        }
      }
      if (extra != nullptr) {
        KeepExtra(*extra);
      } else {
        pending_.clear();
      }
      if (status == SEC_I_RENEGOTIATE) {
        // Before TLS 1.3 this is the server asking for a new handshake,
        // whose certificate would come after ours was checked: refused.
        if (!tls13_) {
          last_error_ = kStreamProtocolError;
          return -1;
        }
        // In TLS 1.3, messages of the handshake protocol after it ended (a
        // session ticket, a new key), which cannot change the certificate:
        // Schannel takes them through the handshake, within the deadline.
        TlsOutcome again;
        if (!Handshake(&again)) {
          last_error_ =
              (again.result == TlsResult::kConnection || again.result == TlsResult::kTimeout) &&
                      again.error != 0
                  ? again.error
                  : kStreamProtocolError;
          return -1;
        }
      }
      if (!plain_.empty()) return static_cast<int>(plain_.size());
    }
  }

  Socket socket_;
  std::string target_;
  CredHandle cred_;
  CtxtHandle ctx_;
  bool have_cred_ = false;
  bool have_ctx_ = false;
  bool closed_ = false;
  bool tls13_ = false;
  uint32_t socket_timeout_ms_ = 0;
  TransportDeadline deadline_;
  SecPkgContext_StreamSizes sizes_;
  std::vector<char> pending_;  // encrypted bytes received, not yet used
  std::vector<char> plain_;    // decrypted bytes not yet handed out
  size_t plain_start_ = 0;
  uint32_t last_error_ = 0;
};

class SchannelTls final : public Tls {
 public:
  std::unique_ptr<TlsStream> Connect(Socket s, const TlsCheck& check,
                                     TlsOutcome* outcome) override {
    *outcome = TlsOutcome{};
    auto stream = std::make_unique<SchannelStream>(s, check.server_name);
    stream->Open(check, outcome);
    if (outcome->result != TlsResult::kOk) return nullptr;
    return stream;
  }
};

SchannelTls g_real;

}  // namespace

Tls& RealTls() {
  return g_real;
}

}  // namespace plat
