// A token that answers with the fuzzer's bytes, played to the library's SKF
// functions. The first byte picks the function; the rest are the token's
// answers in turn, each a big-endian 16-bit length and that many bytes (data,
// then the status word). Length 0xFFFF is an answer that never came; when
// the answers run out, so does the token. The function runs on a connected
// device, an open application and an open container, as a caller would use
// it: sizes asked with no buffer first, then fetched into exactly the room
// given. Nothing may be written past that room, and a length reported with
// success never exceeds it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "core/handles.h"
#include "device/token_session.h"
#include "skf.h"
#include "transport/device_base.h"
#include "transport/token_manager.h"

using namespace veltrakey;

namespace {

constexpr uint16_t lost_answer = 0xFFFF;

class played_token : public device_base {
public:
  explicit played_token(std::span<const uint8_t> answers) : answers_(answers) {}

  int open() override { return 0; }
  int close() override { return 0; }
  int receive_response(uint8_t*, size_t*) override { return 1; }
  const char* path() const override { return "hid#vid_7c31&pid_c3d4#FUZZ"; }
  const char* id() const override { return "fuzz"; }
  void set_state(int) override {}
  int kind() const override { return device_kind_hid; }
  int probe() override { return 0; }
  int set_io_timeout(uint32_t) override { return 0; }

  // Copies what fits and reports the whole length, as a transport that
  // miscounts would.
  int transceive(const uint8_t*, size_t, uint8_t* buffer, size_t* length) override {
    if (answers_.size() < 2) return 1;
    size_t n = size_t{answers_[0]} << 8 | answers_[1];
    answers_ = answers_.subspan(2);
    if (n == lost_answer) return 1;
    n = std::min(n, answers_.size());
    memcpy(buffer, answers_.data(), std::min(n, *length));
    *length = n;
    answers_ = answers_.subspan(n);
    return 0;
  }

private:
  std::span<const uint8_t> answers_;
};

struct handles {
  DEVHANDLE dev;
  HAPPLICATION app;
  HCONTAINER container;
};

void must(bool condition) {
  if (!condition) __builtin_trap();
}

// The habit of most callers: the size first with no buffer, then the data
// into exactly that much room.
template <class Call>
void sized(Call call) {
  ULONG size = 0;
  if (call(nullptr, &size) != SAR_OK || size > (1u << 20)) return;
  const std::unique_ptr<BYTE[]> room(new BYTE[size]);
  ULONG given = size;
  if (call(room.get(), &given) == SAR_OK) must(given <= size);
}

ECCPUBLICKEYBLOB some_public_key() {
  ECCPUBLICKEYBLOB key{};
  key.BitLen = 256;
  key.XCoordinate[63] = key.YCoordinate[63] = 1;
  return key;
}

// A cipher blob of a plain text of `cipher_length` bytes.
std::unique_ptr<BYTE[]> some_cipher_blob(ULONG cipher_length = 20) {
  std::unique_ptr<BYTE[]> blob(new BYTE[offsetof(ECCCIPHERBLOB, Cipher) + cipher_length]());
  ECCCIPHERBLOB head{};
  head.XCoordinate[63] = head.YCoordinate[63] = 1;
  head.CipherLen = cipher_length;
  memcpy(blob.get(), &head, offsetof(ECCCIPHERBLOB, Cipher));
  return blob;
}

// Runs `use` with a session key the token made from a value, and closes it.
template <class Use>
void with_session_key(const handles& h, ULONG algorithm, Use use) {
  BYTE value[16] = {5};
  HANDLE key = nullptr;
  if (SKF_SetSessionKey(h.container, value, algorithm, &key) != SAR_OK) return;
  must(key != nullptr);
  use(key);
  SKF_CloseHandle(key);
}

BLOCKCIPHERPARAM some_cipher_param(ULONG padding) {
  BLOCKCIPHERPARAM param{};
  param.IVLen = 16;
  param.IV[0] = 6;
  param.PaddingType = padding;
  return param;
}

// An RSA key import: a 128-byte wrapped session key and `length` bytes
// encrypted under it.
void import_rsa_pair(const handles& h, ULONG algorithm, ULONG length) {
  BYTE wrapped[128] = {7};
  const std::unique_ptr<BYTE[]> encrypted(new BYTE[length]());
  SKF_ImportRSAKeyPair(h.container, algorithm, wrapped, sizeof wrapped, encrypted.get(), length);
}

// A wrapped session key as an SM2 container takes it, `length` key bytes.
void import_wrapped_key(const handles& h, ULONG length) {
  const std::unique_ptr<BYTE[]> blob = some_cipher_blob(length);
  HANDLE key = nullptr;
  if (SKF_ImportSessionKey(h.container, SGD_SM4_ECB, blob.get(), ULONG(offsetof(ECCCIPHERBLOB, Cipher) + length),
                           &key) == SAR_OK)
    SKF_CloseHandle(key);
}

char app_name[] = "app", file_name[] = "file", container_name[] = "keys";
char user_pin[] = "11111111", admin_pin[] = "22222222", new_pin[] = "33333333";

using operation = void (*)(const handles&);

const operation operations[] = {
    [](const handles& h) {
      sized([&](BYTE* out, ULONG* size) { return SKF_EnumApplication(h.dev, reinterpret_cast<LPSTR>(out), size); });
    },
    [](const handles& h) {
      HAPPLICATION opened = nullptr;
      if (SKF_OpenApplication(h.dev, app_name, &opened) == SAR_OK) must(opened != nullptr);
    },
    [](const handles& h) {
      BYTE info[4];
      ULONG state;
      SKF_GetApplicationInfoEx(h.app, &info[0], &info[1], &info[2], &info[3], &state);
    },
    [](const handles& h) {
      ULONG max = 0, left = 0;
      BOOL is_default = 0;
      SKF_GetPINInfo(h.app, USER_TYPE, &max, &left, &is_default);
    },
    [](const handles& h) {
      ULONG retries = 0;
      SKF_VerifyPIN(h.app, USER_TYPE, user_pin, &retries);
    },
    [](const handles& h) {
      ULONG retries = 0;
      SKF_ChangePIN(h.app, ADMIN_TYPE, admin_pin, new_pin, &retries);
    },
    [](const handles& h) {
      ULONG retries = 0;
      SKF_UnblockPIN(h.app, admin_pin, new_pin, &retries);
    },
    [](const handles& h) {
      BYTE challenge[8];
      SKF_GenRemoteUnblockRequest(h.app, challenge, sizeof challenge);
    },
    [](const handles& h) {
      sized([&](BYTE* out, ULONG* size) { return SKF_EnumFiles(h.app, reinterpret_cast<LPSTR>(out), size); });
    },
    [](const handles& h) {
      FILEATTRIBUTE info;
      SKF_GetFileInfo(h.app, file_name, &info);
    },
    [](const handles& h) {
      sized([&](BYTE* out, ULONG* size) {
        // The size query answers the file's size; the read asks for that much.
        if (!out) *size = 300;
        return SKF_ReadFile(h.app, file_name, 0, *size, out, size);
      });
    },
    [](const handles& h) {
      sized([&](BYTE* out, ULONG* size) { return SKF_EnumContainer(h.app, reinterpret_cast<LPSTR>(out), size); });
    },
    [](const handles& h) {
      HCONTAINER opened = nullptr;
      if (SKF_OpenContainer(h.app, container_name, &opened) == SAR_OK) must(opened != nullptr);
    },
    [](const handles& h) {
      ULONG type;
      SKF_GetContainerType(h.container, &type);
    },
    [](const handles& h) {
      BYTE type, b1, b2;
      ULONG v1, v2;
      SKF_GetContainerInfo(h.container, &type, &v1, &v2, &b1, &b2);
    },
    [](const handles& h) {
      sized([&](BYTE* out, ULONG* size) { return SKF_ExportCertificate(h.container, 7, out, size); });
    },
    [](const handles& h) {
      DEVINFO info;
      SKF_GetDevInfo(h.dev, &info);
    },
    [](const handles& h) {
      BYTE info[sizeof(DEVINFO)];
      ULONG caps, flags;
      XKF_GetDeviceCaps(h.dev, info, &caps, &flags);
    },
    [](const handles& h) { sized([&](BYTE* out, ULONG* size) { return XKF_GetRawHWSN(h.dev, out, size); }); },
    [](const handles& h) {
      BYTE random[40];
      SKF_GenRandom(h.dev, random, sizeof random);
    },
    [](const handles& h) {
      BYTE auth[16] = {};
      SKF_DevAuth(h.dev, auth, sizeof auth);
    },
    [](const handles& h) {
      // With an identity: Z made on the token, or on the host for older firmware.
      ECCPUBLICKEYBLOB key = some_public_key();
      BYTE id[] = {'1', '2', '3'}, data[] = {'a', 'b', 'c'};
      HANDLE digest = nullptr;
      if (SKF_DigestInit(h.dev, SGD_SM3, &key, id, sizeof id, &digest) != SAR_OK) return;
      sized([&](BYTE* out, ULONG* size) { return SKF_Digest(digest, data, sizeof data, out, size); });
    },
    [](const handles& h) {
      HANDLE digest = nullptr;
      if (SKF_DigestInit(h.dev, SGD_SHA256, nullptr, nullptr, 0, &digest) != SAR_OK) return;
      SKF_DigestFile(digest, h.app, file_name, 0);
      BYTE out[32];
      ULONG size = sizeof out;
      if (SKF_DigestFinal(digest, out, &size) == SAR_OK) must(size <= sizeof out);
    },
    [](const handles& h) { SKF_DeleteApplication(h.dev, app_name); },
    [](const handles& h) {
      HAPPLICATION created = nullptr;
      SKF_CreateApplication(h.dev, app_name, admin_pin, 6, user_pin, 6, SECURE_ANYONE_ACCOUNT, &created);
    },
    [](const handles& h) {
      BYTE certificate[600] = {0x30};
      SKF_ImportCertificate(h.container, TRUE, certificate, sizeof certificate);
    },
    // Session keys: the key's number comes from the answer, and a full key
    // store makes room first.
    [](const handles& h) {
      HANDLE key = nullptr;
      if (SKF_GenerateSessionKey(h.container, SGD_SM4_ECB, &key) == SAR_OK) SKF_CloseHandle(key);
    },
    [](const handles& h) {
      BYTE value[16] = {1};
      HANDLE key = nullptr;
      if (SKF_SetSessionKey(h.container, value, SGD_SM4_CBC, &key) == SAR_OK) SKF_CloseHandle(key);
    },
    [](const handles& h) {
      BYTE value[16] = {2};
      HANDLE key = nullptr;
      if (SKF_SetSymmKey(h.dev, value, SGD_SM4_ECB, &key) == SAR_OK) SKF_CloseHandle(key);
    },
    // SM2 keys: public keys, signatures and cipher texts come from the answer.
    [](const handles& h) {
      ECCPUBLICKEYBLOB key;
      SKF_GenECCKeyPair(h.container, SGD_SM2_1, &key);
    },
    [](const handles& h) {
      sized([&](BYTE* out, ULONG* size) { return SKF_ExportPublicKey(h.container, TRUE, out, size); });
    },
    [](const handles& h) {
      BYTE digest[32] = {1};
      ECCSIGNATUREBLOB signature;
      SKF_ECCSignData(h.container, digest, sizeof digest, &signature);
    },
    [](const handles& h) {
      ECCPUBLICKEYBLOB key = some_public_key();
      BYTE digest[32] = {1};
      ECCSIGNATUREBLOB signature{};
      SKF_ECCVerify(h.dev, &key, digest, sizeof digest, &signature);
    },
    [](const handles& h) {
      // The blob has room for a cipher as long as the plain text, no more.
      ECCPUBLICKEYBLOB key = some_public_key();
      BYTE plain[20] = {3};
      const size_t room = offsetof(ECCCIPHERBLOB, Cipher) + sizeof plain;
      const std::unique_ptr<BYTE[]> blob(new BYTE[room]);
      SKF_ExtECCEncrypt(h.dev, &key, plain, sizeof plain, reinterpret_cast<ECCCIPHERBLOB*>(blob.get()));
    },
    [](const handles& h) {
      const std::unique_ptr<BYTE[]> blob = some_cipher_blob();
      sized([&](BYTE* out, ULONG* size) {
        return SKF_ECCPrvKeyDecrypt(h.container, reinterpret_cast<ECCCIPHERBLOB*>(blob.get()), out, size);
      });
    },
    [](const handles& h) {
      ECCPUBLICKEYBLOB key;
      ECCPRIVATEKEYBLOB private_key;
      SKF_GenExtECCKeyPair(h.dev, &key, &private_key);
    },
    [](const handles& h) {
      ECCPRIVATEKEYBLOB private_key{};
      private_key.BitLen = 256;
      private_key.PrivateKey[63] = 5;
      const std::unique_ptr<BYTE[]> blob = some_cipher_blob();
      sized([&](BYTE* out, ULONG* size) {
        return SKF_ExtECCDecrypt(h.dev, &private_key, reinterpret_cast<ECCCIPHERBLOB*>(blob.get()), out, size);
      });
    },
    // RSA keys: public keys, signatures, operation results and wrapped
    // session keys come from the answer.
    [](const handles& h) {
      RSAPUBLICKEYBLOB key;
      SKF_GenRSAKeyPair(h.container, 1024, &key);
    },
    [](const handles& h) {
      BYTE digest[20] = {1};
      sized([&](BYTE* out, ULONG* size) { return SKF_RSASignData(h.container, digest, sizeof digest, out, size); });
    },
    [](const handles& h) {
      BYTE input[128] = {0, 1};
      sized([&](BYTE* out, ULONG* size) {
        return SKF_RSAPrivateOperation(h.container, 1, input, sizeof input, out, size);
      });
    },
    [](const handles& h) {
      RSAPRIVATEKEYBLOB key;
      SKF_GenExtRSAKey(h.dev, 1024, &key);
    },
    [](const handles& h) {
      RSAPUBLICKEYBLOB key{};
      key.AlgID = SGD_RSA;
      key.BitLen = 1024;
      key.Modulus[128] = 0xC1;
      key.Modulus[255] = 0x01;
      key.PublicExponent[3] = 3;
      HANDLE session_key = nullptr;
      sized([&](BYTE* out, ULONG* size) {
        return SKF_RSAExportSessionKey(h.container, SGD_SM4_ECB, &key, out, size, &session_key);
      });
      if (session_key) SKF_CloseHandle(session_key);
    },
    // Ciphers and MACs with a session key: its number, the output of each
    // step and the MAC come from the answers.
    [](const handles& h) {
      with_session_key(h, SGD_SM4_CBC, [](HANDLE key) {
        BYTE plain[20] = {4};
        if (SKF_EncryptInit(key, some_cipher_param(1)) != SAR_OK) return;
        sized([&](BYTE* out, ULONG* size) { return SKF_Encrypt(key, plain, sizeof plain, out, size); });
      });
    },
    [](const handles& h) {
      with_session_key(h, SGD_SM4_ECB, [](HANDLE key) {
        BYTE cipher[48] = {8};
        if (SKF_DecryptInit(key, some_cipher_param(1)) != SAR_OK) return;
        sized([&](BYTE* out, ULONG* size) { return SKF_DecryptUpdate(key, cipher, sizeof cipher, out, size); });
        sized([&](BYTE* out, ULONG* size) { return SKF_DecryptFinal(key, out, size); });
      });
    },
    [](const handles& h) {
      with_session_key(h, SGD_SM4_CBC, [](HANDLE key) {
        BLOCKCIPHERPARAM param = some_cipher_param(0);
        HANDLE mac = nullptr;
        if (SKF_MacInit(key, &param, &mac) != SAR_OK) return;
        BYTE data[40] = {9};
        if (SKF_MacUpdate(mac, data, sizeof data) == SAR_OK)
          sized([&](BYTE* out, ULONG* size) { return SKF_MacFinal(mac, out, size); });
        SKF_CloseHandle(mac);
      });
    },
    // Wrapped keys: unwrapped by the token (16 bytes), or decrypted by it
    // and set as a value; an enveloped SM2 pair.
    [](const handles& h) { import_wrapped_key(h, 16); },
    [](const handles& h) { import_wrapped_key(h, 24); },
    [](const handles& h) {
      ENVELOPEDKEYBLOB envelope{};
      envelope.Version = 1;
      envelope.ulSymmAlgID = SGD_SM4_ECB;
      envelope.ulBits = 256;
      envelope.PubKey = some_public_key();
      envelope.ECCCipherBlob.CipherLen = 1;
      SKF_ImportECCKeyPair(h.container, &envelope);
    },
    // RSA pairs: a DER key the token decrypts for the host to read, the
    // token's own layout, and the two-key triple DES path.
    [](const handles& h) { import_rsa_pair(h, SGD_SM4_ECB, 608); },
    [](const handles& h) { import_rsa_pair(h, SGD_SM4_ECB, 1168); },
    [](const handles& h) { import_rsa_pair(h, 0x1002, 608); },
    // SM2 key agreement: the ephemeral keys and the agreed key's number come
    // from the answers.
    [](const handles& h) {
      ECCPUBLICKEYBLOB own_ephemeral{}, peer = some_public_key(), peer_ephemeral = some_public_key();
      BYTE id[] = {'a'}, peer_id[] = {'b'};
      HANDLE agreement = nullptr, key = nullptr;
      if (SKF_GenerateAgreementDataWithECC(h.container, SGD_SM4_ECB, &own_ephemeral, id, sizeof id, &agreement) !=
          SAR_OK)
        return;
      if (SKF_GenerateKeyWithECC(agreement, &peer, &peer_ephemeral, peer_id, sizeof peer_id, &key) == SAR_OK)
        SKF_CloseHandle(key);
      SKF_CloseHandle(agreement);
    },
    [](const handles& h) {
      ECCPUBLICKEYBLOB own_ephemeral{}, peer = some_public_key(), peer_ephemeral = some_public_key();
      BYTE id[] = {'b'}, peer_id[] = {'a'};
      HANDLE key = nullptr;
      if (SKF_GenerateAgreementDataAndKeyWithECC(h.container, SGD_SM4_ECB, &peer, &peer_ephemeral, &own_ephemeral,
                                                 id, sizeof id, peer_id, sizeof peer_id, &key) == SAR_OK)
        SKF_CloseHandle(key);
    },
    // Fingerprints: records, descriptors with their container's name, and
    // the verdicts of the sensor.
    [](const handles& h) {
      ULONG values[4];
      sized([&](BYTE* out, ULONG* size) {
        return SKF_GetFingerInfo(h.app, USER_TYPE, &values[0], &values[1], &values[2], &values[3], out, size);
      });
    },
    [](const handles& h) {
      BYTE descriptor[16];
      char name[64];
      ULONG value = 0;
      if (SKF_GetFingerDescriptor(h.app, USER_TYPE, 0, descriptor, name, &value) == SAR_OK)
        must(strnlen(name, sizeof name) < sizeof name);
    },
    [](const handles& h) {
      BYTE descriptor[16];
      char name[64];
      ULONG finger = 0, value = 0;
      if (SKF_QueryFinger(h.app, USER_TYPE, &finger, descriptor, name, &value) == SAR_OK)
        must(strnlen(name, sizeof name) < sizeof name);
    },
    [](const handles& h) {
      ULONG matched = 0, retries = 0, step = 0, result = 0;
      ULONG fingers[] = {1, 2};
      SKF_VerifyFinger(h.app, USER_TYPE, &matched, &retries);
      SKF_VerifyFingers(h.app, USER_TYPE, 2, fingers, &matched, &retries);
      SKF_EnrollFinger(h.app, USER_TYPE, 1, &step);
      SKF_TestFinger(h.app, USER_TYPE, &result);
    },
};

// The objects a caller holds when it reaches the function: the device
// connected and authenticated, application 2 open (its user verified, as
// the key functions want) with container 3.
handles open_objects(device_base* token) {
  auto* device = new gm_sc_dev("fuzz");
  device->transport = token;
  device->transport_path = token->path();
  device->connected = 1;
  record_login(*device, device->authentication);
  auto* app = new gm_sc_app(app_name, 2);
  record_login(*device, app->user_login);
  auto* container = new gm_sc_cont(container_name, 3, 2);
  app->containers.append(container);
  device->applications.append(app);
  device_list.append(device);
  return {device->as_handle(), app->as_handle(), container->as_handle()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  device_base* token = token_manager.add_device(std::make_unique<played_token>(std::span(data + 1, size - 1)));
  const handles h = open_objects(token);
  operations[data[0] % std::size(operations)](h);
  device_list.delete_all();
  token_manager.remove_device(token);
  return 0;
}
