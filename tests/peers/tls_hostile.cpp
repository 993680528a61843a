// TLS servers that no real mail server is: built and started by
// tests/peers/tls_peers for the TLS stream tests of both platforms.
//   tls_hostile CA_DIR STATE_DIR
// Listens on 127.0.0.1 at two free ports, written to STATE_DIR:
//   renegotiate  TLS 1.2 with the "good" certificate; sends "+OK hello",
//                asks for a new handshake in which it presents the
//                "unknown" certificate (of an authority nobody trusts), and
//                answers the client's next line with "+OK renegotiated"
//                only once that handshake is done
//   tls11        offers TLS 1.0 and 1.1 only
//   keyupdate    TLS 1.3; sends "+OK hello", then a new key every 50 ms
//                and never another byte of data, for 20 s
// Serves each connection on a thread of its own until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string g_ca;

int Listen(const std::string& state, const char* name) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), n) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  FILE* f = std::fopen((state + "/" + name).c_str(), "w");
  if (f == nullptr) std::exit(1);
  std::fprintf(f, "%d\n", ntohs(a.sin_port));
  std::fclose(f);
  return s;
}

enum class Versions { kOld, kUpTo12, kOnly13 };

SSL_CTX* Context(Versions versions) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (versions == Versions::kOnly13) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  } else if (versions == Versions::kOld) {
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
  } else {
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  }
  if (SSL_CTX_use_certificate_chain_file(ctx, (g_ca + "/good.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, (g_ca + "/good.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    std::exit(1);
  }
  return ctx;
}

void Write(SSL* ssl, const char* text) {
  SSL_write(ssl, text, static_cast<int>(std::strlen(text)));
}

void Renegotiate(SSL_CTX* ctx, int fd) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    Write(ssl, "+OK hello\r\n");
    SSL_use_certificate_file(ssl, (g_ca + "/unknown.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_use_PrivateKey_file(ssl, (g_ca + "/unknown.key").c_str(), SSL_FILETYPE_PEM);
    char line[256];
    // The HelloRequest goes out; the client's line may come before its
    // answer to it, so the handshake is driven on until it is done or
    // refused.
    bool asked = SSL_renegotiate(ssl) == 1 && SSL_do_handshake(ssl) == 1 &&
                 SSL_read(ssl, line, sizeof line) > 0;
    for (int i = 0; asked && i < 4 && SSL_renegotiate_pending(ssl) == 1; ++i) {
      asked = SSL_do_handshake(ssl) == 1;
    }
    if (asked && SSL_renegotiate_pending(ssl) == 0) {
      Write(ssl, "+OK renegotiated\r\n");
      SSL_read(ssl, line, sizeof line);
    }
  }
  SSL_free(ssl);
  close(fd);
}

void Old(SSL_CTX* ctx, int fd) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    Write(ssl, "+OK old TLS\r\n");
    char line[256];
    SSL_read(ssl, line, sizeof line);
  }
  SSL_free(ssl);
  close(fd);
}

void KeyUpdates(SSL_CTX* ctx, int fd) {
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    Write(ssl, "+OK hello\r\n");
    for (int i = 0; i < 400; ++i) {
      if (SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED) != 1 || SSL_do_handshake(ssl) != 1) {
        break;
      }
      usleep(50000);
    }
  }
  SSL_free(ssl);
  close(fd);
}

void Serve(int listener, SSL_CTX* ctx, void (*each)(SSL_CTX*, int)) {
  for (;;) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::thread(each, ctx, fd).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_ca = argv[1];
  const std::string state = argv[2];
  int renegotiate = Listen(state, "renegotiate");
  int keyupdate = Listen(state, "keyupdate");
  int old = Listen(state, "tls11");
  std::thread(Serve, old, Context(Versions::kOld), Old).detach();
  std::thread(Serve, keyupdate, Context(Versions::kOnly13), KeyUpdates).detach();
  Serve(renegotiate, Context(Versions::kUpTo12), Renegotiate);
}
