// Bearer-token SASL messages. The server's error challenge comes from
// outside: it is decoded strictly, read as JSON with bounds, and only its
// status and scope, made printable, reach the caller.
#include "core/sasl.h"

#include <cstring>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"

namespace core {

namespace {

// The authorization identity of a GS2 header: "," and "=" escaped.
std::string SaslName(const std::string& user) {
  std::string out;
  for (char c : user) {
    if (c == ',') {
      out += "=2C";
    } else if (c == '=') {
      out += "=3D";
    } else {
      out += c;
    }
  }
  return out;
}

// A challenge text cut and cleaned for a log line.
constexpr size_t kShownChars = 200;

std::string Shown(const std::string& text) {
  std::vector<char> buf(kShownChars + 1);
  CopyText(buf.data(), buf.size(), text.c_str());
  MakePrintable(buf.data());
  return buf.data();
}

}  // namespace

const char* BearerMechanismName(BearerMechanism m) {
  return m == BearerMechanism::kOAuthBearer ? "OAUTHBEARER" : "XOAUTH2";
}

BearerMechanism ChooseBearerMechanism(bool offers_oauthbearer) {
  return offers_oauthbearer ? BearerMechanism::kOAuthBearer : BearerMechanism::kXOAuth2;
}

std::string BearerInitialResponse(BearerMechanism m, const std::string& user,
                                  const std::string& token, const std::string& host,
                                  uint16_t port) {
  std::string message;
  if (m == BearerMechanism::kXOAuth2) {
    message = "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
  } else {
    message = "n,a=" + SaslName(user) + ",\x01" + "host=" + host + "\x01" +
              "port=" + std::to_string(port) + "\x01" + "auth=Bearer " + token + "\x01\x01";
  }
  std::string encoded = Base64Encode(message);
  std::fill(message.begin(), message.end(), '\0');
  return encoded;
}

std::string BearerErrorAck(BearerMechanism m) {
  return m == BearerMechanism::kOAuthBearer ? Base64Encode("\x01") : "";
}

std::string BearerErrorText(const std::string& challenge_base64) {
  std::string json;
  JsonObject object;
  if (!Base64Decode(challenge_base64, &json) || !ParseJsonObject(json, &object)) return "";
  std::string status = JsonString(object, "status");
  if (status.empty()) return "";
  std::string text = Shown(status);
  std::string scope = JsonString(object, "scope");
  if (!scope.empty()) text += ", scope " + Shown(scope);
  return text;
}

}  // namespace core
