// RSA key pairs, signatures and operations end to end, with OpenSSL as the
// peer that checks every result.
#include <openssl/rand.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "object_fixture.h"
#include "rsa_peer.h"

namespace skf_test {
namespace {

// Selectors for the container's two pairs. sign_key names the pair SKF_GenRSAKeyPair fills, and
// exchange_key names the one the imports and GenRSAKeyPairEx with 0 fill.
constexpr ULONG sign_key = 1;
constexpr ULONG exchange_key = 0;

// OpenSSL keys are slow to make: one of each size per run.
EVP_PKEY* peer_key(unsigned bits) {
  // The map lives for the whole run, so each size is generated on its first request and the same
  // key comes back afterwards.
  static std::map<unsigned, pkey> keys;
  pkey& key = keys[bits];
  if (!key) key = rsa_key(bits);
  return key.get();
}

bytes random_bytes(size_t n) {
  bytes out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

// A raw RSA input below every modulus of its size.
bytes raw_block(size_t n) {
  // A modulus of exactly 8n bits has its top bit set, so its first byte is at least 0x80. A first
  // byte of 0x01 keeps the block below it.
  bytes out = random_bytes(n);
  out[0] = 0x01;
  return out;
}

// Pairs the SKF digest id with the OpenSSL digest that checks it. md is a function, called where a
// test needs the EVP_MD.
struct digest_case {
  const char* name;
  ULONG id;
  const EVP_MD* (*md)();
};
const digest_case digests[] = {{"SHA-1", SGD_SHA1, EVP_sha1}, {"SHA-256", SGD_SHA256, EVP_sha256}};
// The two sizes exercised end to end. KeySizesAreCheckedBeforeAnythingElse shows that other sizes
// are refused.
const unsigned key_sizes[] = {1024, 2048};

class RsaTest : public ObjectTest {
protected:
  void SetUp() override {
    ObjectTest::SetUp();
    // The user PIN is verified before the container is made. The private-key operations in the
    // tests also rely on that login until a test clears it.
    ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
    ASSERT_EQ(skf->SKF_CreateContainer(app, const_cast<char*>("keys"), &container), ULONG{SAR_OK});
  }

  // Fills the container's signature pair and returns its public blob.
  RSAPUBLICKEYBLOB generate(ULONG bits) {
    RSAPUBLICKEYBLOB blob{};
    EXPECT_EQ(skf->SKF_GenRSAKeyPair(container, bits, &blob), ULONG{SAR_OK}) << bits;
    return blob;
  }

  // The caller's key pair in the container's exchange slot.
  void import_clear(EVP_PKEY* key) {
    RSAPRIVATEKEYBLOB blob{};
    bytes der = private_der(key);
    // The library's converter turns OpenSSL's private key DER into an RSAPRIVATEKEYBLOB and
    // returns 0 on success.
    ASSERT_EQ(skf->XKF_X509Der2RSAPRIVATEKEYBLOB(der.data(), static_cast<ULONG>(der.size()), &blob), 0u);
    ASSERT_EQ(skf->SKF_ImportExtRSAKeyPair(container, exchange_key, &blob), ULONG{SAR_OK});
  }

  // Runs an operation that answers by the size-query convention: the
  // length first, then the bytes.
  template <class Call>
  static bytes sized(Call call, ULONG expected = SAR_OK) {
    // A null buffer asks for the length, then a buffer of that size gets the bytes, and the vector
    // is cut to the final length. If the size query fails, its code is checked against expected
    // and an empty vector is returned. Otherwise expected applies only to the second call.
    ULONG length = 0;
    if (const ULONG rc = call(nullptr, &length); rc != SAR_OK) {
      EXPECT_EQ(rc, expected);
      return {};
    }
    bytes out(length);
    EXPECT_EQ(call(out.data(), &length), expected);
    out.resize(length);
    return out;
  }

  // The data is the hash itself, signed by the selector's pair with the digest id telling the
  // token which DigestInfo to add.
  bytes sign_ex(ULONG selector, ULONG digest_id, bytes data) {
    return sized([&](BYTE* out, ULONG* length) {
      return skf->SKF_RSASignEx(container, selector, digest_id, data.data(), static_cast<ULONG>(data.size()), out,
                                length);
    });
  }

  // SKF_RSASignData pads the bytes as given and adds no DigestInfo, so callers hand it
  // digest_info() output to get a standard signature.
  bytes sign_data(bytes data) {
    return sized([&](BYTE* out, ULONG* length) {
      return skf->SKF_RSASignData(container, data.data(), static_cast<ULONG>(data.size()), out, length);
    });
  }

  // How many session keys the token holds.
  unsigned token_keys() {
    // tokensim answers "keys COUNT ..." and stoul stops at the space after the count, so "keys 2
    // ..." gives 2. Any other reply gives ~0u, which never equals a count taken before. The serial
    // is used as it is, which suits the HID token plugged by default.
    const std::string reply = bus->ask(std::string("keys ") + serial);
    return reply.rfind("keys ", 0) == 0 ? static_cast<unsigned>(std::stoul(reply.substr(5))) : ~0u;
  }

  HCONTAINER container = nullptr;
};

// For each size and digest, the token generates the pair and signs the hash twice: with its digest
// id, and as a DigestInfo through the plain function. Both signatures must verify under OpenSSL
// and be byte-equal, which holds because PKCS #1 v1.5 signing is deterministic.
TEST_F(RsaTest, TokenSignaturesVerifyWithOpenSsl) {
  for (const unsigned bits : key_sizes) {
    const pkey public_key = key_from_blob(generate(bits));
    ASSERT_TRUE(public_key);
    for (const digest_case& d : digests) {
      SCOPED_TRACE(std::to_string(bits) + " " + d.name);
      const bytes hash = digest(d.md(), random_bytes(100));
      const bytes with_code = sign_ex(sign_key, d.id, hash);
      // A PKCS #1 signature is as long as the modulus: 128 bytes for 1024 bits, 256 for 2048.
      EXPECT_EQ(with_code.size(), bits / 8);
      EXPECT_TRUE(peer_verify(public_key.get(), d.md(), hash, with_code));
      // The plain signature pads the data as it is: a DigestInfo makes it
      // the same PKCS #1 v1.5 signature.
      const bytes plain = sign_data(digest_info(d.md(), hash));
      EXPECT_TRUE(peer_verify(public_key.get(), d.md(), hash, plain));
      EXPECT_EQ(plain, with_code);
    }
  }
}

// The reverse direction: OpenSSL signs with its own key. The token's two verify functions, one
// taking the hash with a digest id and one taking the DigestInfo, must accept the signature and
// refuse a copy with one bit flipped.
TEST_F(RsaTest, OpenSslSignaturesVerifyOnTheToken) {
  for (const unsigned bits : key_sizes) {
    EVP_PKEY* key = peer_key(bits);
    RSAPUBLICKEYBLOB blob = public_blob(key);
    for (const digest_case& d : digests) {
      SCOPED_TRACE(std::to_string(bits) + " " + d.name);
      bytes hash = digest(d.md(), random_bytes(64));
      bytes signature = peer_op(key, rsa_op::sign, RSA_PKCS1_PADDING, hash, d.md());
      ASSERT_EQ(signature.size(), bits / 8);
      const auto ext_verify = [&](bytes& data, bytes& sig) {
        return skf->SKF_ExtRSAVerify(dev, &blob, d.id, data.data(), static_cast<ULONG>(data.size()), sig.data(),
                                     static_cast<ULONG>(sig.size()));
      };
      bytes info = digest_info(d.md(), hash);
      const auto plain_verify = [&](bytes& sig) {
        return skf->SKF_RSAVerify(dev, &blob, info.data(), static_cast<ULONG>(info.size()), sig.data(),
                                  static_cast<ULONG>(sig.size()));
      };
      EXPECT_EQ(ext_verify(hash, signature), ULONG{SAR_OK});
      EXPECT_EQ(plain_verify(signature), ULONG{SAR_OK});
      bytes forged = signature;
      // One bit of the middle byte is flipped, byte 64 of a 128-byte signature, so the recovered
      // block no longer matches.
      forged[forged.size() / 2] ^= 0x40;
      EXPECT_NE(ext_verify(hash, forged), ULONG{SAR_OK});
      EXPECT_NE(plain_verify(forged), ULONG{SAR_OK});
    }
  }
}

// The in-container verify with the same selector uses the pair's public half. Byte 5 is then
// altered, so the second check must fail.
TEST_F(RsaTest, ContainerKeyVerifiesItsOwnSignatures) {
  generate(2048);
  bytes hash = digest(EVP_sha256(), random_bytes(10));
  bytes signature = sign_ex(sign_key, SGD_SHA256, hash);
  const auto verify_ex = [&](bytes& sig) {
    return skf->SKF_RSAVerifyEx(container, sign_key, SGD_SHA256, hash.data(), static_cast<ULONG>(hash.size()),
                                sig.data(), static_cast<ULONG>(sig.size()));
  };
  EXPECT_EQ(verify_ex(signature), ULONG{SAR_OK});
  signature[5] ^= 1;
  EXPECT_NE(verify_ex(signature), ULONG{SAR_OK});
}

// Raw and padded operations with one key pair, in the container and held by
// the caller, compared with OpenSSL on the same key.
TEST_F(RsaTest, OperationsMatchOpenSslOnTheSameKey) {
  for (const unsigned bits : key_sizes) {
    SCOPED_TRACE(bits);
    EVP_PKEY* key = peer_key(bits);
    // One key per size goes both into the exchange slot and into a caller-held private blob, so
    // the container functions and the external ones are compared on identical numbers.
    import_clear(key);
    RSAPUBLICKEYBLOB public_key = public_blob(key);
    RSAPRIVATEKEYBLOB private_key{};
    bytes der = private_der(key);
    ASSERT_EQ(skf->XKF_X509Der2RSAPRIVATEKEYBLOB(der.data(), static_cast<ULONG>(der.size()), &private_key), 0u);
    bytes block = raw_block(bits / 8);
    const auto n = static_cast<ULONG>(block.size());
    // The reference results are block^d mod n and block^e mod n, each as long as the modulus.
    const bytes raw_private = peer_op(key, rsa_op::decrypt, RSA_NO_PADDING, block);
    const bytes raw_public = peer_op(key, rsa_op::encrypt, RSA_NO_PADDING, block);
    ASSERT_EQ(raw_private.size(), bits / 8);

    // The container's raw operations with the exchange pair, and the external ones with the blobs,
    // must give OpenSSL's exact bytes.
    EXPECT_EQ(sized([&](BYTE* out, ULONG* length) {
                return skf->SKF_RSAPrivateOperation(container, exchange_key, block.data(), n, out, length);
              }),
              raw_private);
    EXPECT_EQ(sized([&](BYTE* out, ULONG* length) {
                return skf->SKF_RSAPublicOperation(container, exchange_key, block.data(), n, out, length);
              }),
              raw_public);
    EXPECT_EQ(sized([&](BYTE* out, ULONG* length) {
                return skf->SKF_ExtRSAPriKeyOperation(dev, &private_key, block.data(), n, out, length);
              }),
              raw_private);
    EXPECT_EQ(sized([&](BYTE* out, ULONG* length) {
                return skf->SKF_ExtRSAPubKeyOperation(dev, &public_key, block.data(), n, out, length);
              }),
              raw_public);

    // PKCS #1 v1.5 encryption both ways.
    bytes message = random_bytes(24);
    const auto m = static_cast<ULONG>(message.size());
    // Padded encryption is random, so the results are not compared byte for byte. OpenSSL decrypts
    // what the token made, and the token decrypts what OpenSSL made.
    bytes by_token = sized([&](BYTE* out, ULONG* length) {
      return skf->SKF_RSAEncrypt(container, exchange_key, message.data(), m, out, length);
    });
    EXPECT_EQ(peer_op(key, rsa_op::decrypt, RSA_PKCS1_PADDING, by_token), message);
    bytes by_caller_key = sized([&](BYTE* out, ULONG* length) {
      return skf->SKF_ExtRSAEncrypt(dev, &public_key, message.data(), m, out, length);
    });
    EXPECT_EQ(peer_op(key, rsa_op::decrypt, RSA_PKCS1_PADDING, by_caller_key), message);
    bytes by_peer = peer_op(key, rsa_op::encrypt, RSA_PKCS1_PADDING, message);
    EXPECT_EQ(sized([&](BYTE* out, ULONG* length) {
                // With no selector, this decryption reaches the exchange pair, the only pair this
                // test loads.
                return skf->SKF_RSAPrvKeyDecrypt(container, by_peer.data(), static_cast<ULONG>(by_peer.size()), out,
                                                 length);
              }),
              message);
  }
}

TEST_F(RsaTest, ExternalKeyPairFromTheTokenWorksWithOpenSsl) {
  for (const unsigned bits : key_sizes) {
    SCOPED_TRACE(bits);
    RSAPRIVATEKEYBLOB blob{};
    // The library generates the pair and hands it out whole as a private blob; nothing is stored
    // in a container.
    ASSERT_EQ(skf->SKF_GenExtRSAKey(dev, bits, &blob), ULONG{SAR_OK});
    EXPECT_EQ(blob.AlgID, ULONG{SGD_RSA});
    EXPECT_EQ(blob.BitLen, bits);
    RSAPUBLICKEYBLOB public_part{};
    // The copy relies on the private blob starting with the public blob's layout, so its first
    // sizeof(RSAPUBLICKEYBLOB) bytes are the public half.
    memcpy(&public_part, &blob, sizeof public_part);
    const pkey public_key = key_from_blob(public_part);
    ASSERT_TRUE(public_key);
    // What the private blob decrypts, OpenSSL encrypted with its public part.
    bytes block = raw_block(bits / 8);
    bytes encrypted = peer_op(public_key.get(), rsa_op::encrypt, RSA_NO_PADDING, block);
    EXPECT_EQ(sized([&](BYTE* out, ULONG* length) {
                return skf->SKF_ExtRSAPriKeyOperation(dev, &blob, encrypted.data(),
                                                      static_cast<ULONG>(encrypted.size()), out, length);
              }),
              block);
  }
}

TEST_F(RsaTest, KeySizesAreCheckedBeforeAnythingElse) {
  RSAPUBLICKEYBLOB blob{};
  // bogus is a handle no open returned. With 1536 bits the size is refused before the handle is
  // looked at, while 1024 passes the size check and reaches the handle check.
  const auto bogus = reinterpret_cast<HCONTAINER>(uintptr_t{0x7FFF});
  EXPECT_EQ(skf->SKF_GenRSAKeyPair(bogus, 1536, &blob), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenRSAKeyPair(bogus, 1024, &blob), ULONG{SAR_INVALIDHANDLEERR});
  // From here on no call may reach the token. The unchanged command count at the end confirms that
  // every refusal happens in the library.
  const unsigned before = token_commands();
  for (const ULONG bits : {0u, 512u, 1536u, 4096u}) {
    EXPECT_EQ(skf->SKF_GenRSAKeyPair(container, bits, &blob), ULONG{SAR_INVALIDPARAMERR}) << bits;
    EXPECT_EQ(skf->SKF_GenRSAKeyPairEx(container, sign_key, bits, &blob), ULONG{SAR_INVALIDPARAMERR}) << bits;
    RSAPRIVATEKEYBLOB ext{};
    EXPECT_EQ(skf->SKF_GenExtRSAKey(dev, bits, &ext), ULONG{SAR_INVALIDPARAMERR}) << bits;
  }
  // Keys of a size the token does not take are refused before their modulus
  // is read: a BitLen past the Modulus field reads nothing.
  RSAPUBLICKEYBLOB peer = public_blob(peer_key(1024));
  bytes data(20, 1), signature(128, 2);
  // The list also holds sizes whose byte length exceeds the whole blob: 0x00040000 bits is 32768
  // bytes.
  for (const ULONG bits : {1536u, 4096u, 0x00040000u, 0xFFFFFFFFu}) {
    peer.BitLen = bits;
    EXPECT_EQ(skf->SKF_RSAVerify(dev, &peer, data.data(), 20, signature.data(), 128), ULONG{SAR_INVALIDPARAMERR});
    ULONG length = 128;
    bytes out(length);
    EXPECT_EQ(skf->SKF_ExtRSAEncrypt(dev, &peer, data.data(), 20, out.data(), &length), ULONG{SAR_INVALIDPARAMERR});
  }
  EXPECT_EQ(token_commands(), before);
}

TEST_F(RsaTest, GeneratedKeyEndsUpInTheChosenSlot) {
  RSAPUBLICKEYBLOB blob{};
  // Generating into exchange_key and then signing with exchange_key shows the pair went to that
  // slot, since the signature slot stays empty here.
  ASSERT_EQ(skf->SKF_GenRSAKeyPairEx(container, exchange_key, 1024, &blob), ULONG{SAR_OK});
  EXPECT_EQ(blob.AlgID, ULONG{SGD_RSA});
  EXPECT_EQ(blob.BitLen, 1024u);
  // The 128-byte modulus sits at the end of its field.
  EXPECT_EQ(bytes(blob.Modulus, blob.Modulus + 128), bytes(128, 0));
  const pkey public_key = key_from_blob(blob);
  bytes hash = digest(EVP_sha1(), random_bytes(5));
  EXPECT_TRUE(peer_verify(public_key.get(), EVP_sha1(), hash, sign_ex(exchange_key, SGD_SHA1, hash)));
}

TEST_F(RsaTest, SignatureDataLengths) {
  // A 2048-bit modulus is 256 bytes, and PKCS #1 v1.5 padding takes at least 11 of them, which
  // leaves 245 for the plain signature.
  generate(2048);
  // The plain signature takes up to 245 bytes, the one with a hash code
  // less.
  EXPECT_EQ(sign_data(random_bytes(245)).size(), 256u);
  bytes sig(256);
  ULONG length = 256;
  bytes data = random_bytes(246);
  // 246 bytes is one past the plain limit. The hash-coded form adds its DigestInfo, so it already
  // refuses 245 bytes, while under id 0x80 244 bytes still sign.
  EXPECT_EQ(skf->SKF_RSASignData(container, data.data(), 246, sig.data(), &length), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_RSASignEx(container, sign_key, SGD_SHA256, data.data(), 245, sig.data(), &length),
            ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(sign_ex(sign_key, 0x80, random_bytes(244)).size(), 256u);
  // A short buffer still costs a signature and learns the length.
  length = 100;
  EXPECT_EQ(skf->SKF_RSASignData(container, data.data(), 32, sig.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
  // 100 bytes cannot hold the 256-byte signature, so the needed 256 is written back with
  // SAR_BUFFER_TOO_SMALL.
  EXPECT_EQ(length, 256u);
}

TEST_F(RsaTest, VerificationArgumentsAreChecked) {
  RSAPUBLICKEYBLOB blob = public_blob(peer_key(1024));
  // 35 bytes is a SHA-1 DigestInfo: the 15-byte prefix plus the 20-byte digest.
  bytes data(35, 1), signature(256, 2);
  // A 1024-bit key's signature must be exactly 128 bytes. Zero, one byte off either way, and
  // 2048-bit lengths are all refused.
  for (const ULONG length : {0u, 127u, 129u, 255u, 512u})
    EXPECT_EQ(skf->SKF_RSAVerify(dev, &blob, data.data(), 35, signature.data(), length), ULONG{SAR_INVALIDPARAMERR})
        << length;
  EXPECT_EQ(skf->SKF_RSAVerify(dev, nullptr, data.data(), 35, signature.data(), 128), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_RSAVerify(dev, &blob, nullptr, 35, signature.data(), 128), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_RSAVerify(nullptr, &blob, data.data(), 35, signature.data(), 128), ULONG{SAR_INVALIDPARAMERR});
  // The container holds no pair here, and the null signature is still refused with
  // SAR_INVALIDPARAMERR.
  EXPECT_EQ(skf->SKF_RSAVerifyEx(container, sign_key, SGD_SHA1, data.data(), 20, nullptr, 128),
            ULONG{SAR_INVALIDPARAMERR});
}

TEST_F(RsaTest, PublicOperationLengthQueryNeedsNoToken) {
  RSAPUBLICKEYBLOB blob = public_blob(peer_key(2048));
  bytes input = raw_block(256);
  const unsigned before = token_commands();
  ULONG length = 0;
  // With a null output the library answers from the blob alone, 256 for a 2048-bit key. A 200-byte
  // input, not the modulus length, is refused at the same stage, and the token sees no command.
  EXPECT_EQ(skf->SKF_ExtRSAPubKeyOperation(dev, &blob, input.data(), 256, nullptr, &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(skf->SKF_ExtRSAPubKeyOperation(dev, &blob, input.data(), 200, nullptr, &length),
            ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(token_commands(), before);
}

TEST_F(RsaTest, PrivateKeyOperationsNeedTheUser) {
  generate(1024);
  // The pair is generated while logged in, then the login is dropped. Each private-key function
  // must then refuse without sending the token anything. The empty ext blob shows the login check
  // comes before the blob is read.
  ASSERT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  RSAPUBLICKEYBLOB blob{};
  bytes data = random_bytes(20), out(256);
  ULONG length = 256;
  RSAPRIVATEKEYBLOB ext{};
  const unsigned before = token_commands();
  EXPECT_EQ(skf->SKF_GenRSAKeyPair(container, 1024, &blob), ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(skf->SKF_ImportExtRSAKeyPair(container, exchange_key, &ext), ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(skf->SKF_RSASignData(container, data.data(), 20, out.data(), &length), ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(skf->SKF_RSAPrivateOperation(container, sign_key, out.data(), 128, out.data(), &length),
            ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(skf->SKF_RSADecrypt(container, sign_key, out.data(), 128, out.data(), &length),
            ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(token_commands(), before);
}

TEST_F(RsaTest, InteractiveSignatureWaitsForTheUser) {
  const pkey public_key = key_from_blob(generate(1024));
  bytes hash = digest(EVP_sha256(), random_bytes(8));
  // The reply must start with "set". The token makes the signer wait, and a wait count of 3 is
  // enough for the call to end with a signature OpenSSL verifies.
  ASSERT_EQ(bus->ask(std::string("set ") + serial + " sign-waits=1").rfind("set", 0), 0u);
  bytes signature = sized([&](BYTE* out, ULONG* length) {
    return skf->SKF_RSASignDataInteractive(container, sign_key, SGD_SHA256, hash.data(),
                                           static_cast<ULONG>(hash.size()), 3, out, length);
  });
  EXPECT_TRUE(peer_verify(public_key.get(), EVP_sha256(), hash, signature));
  // Cancelling after the signature is done, with nothing waiting, still succeeds.
  EXPECT_EQ(skf->SKF_RSASignDataInteractiveCancel(container, sign_key, SGD_SHA256), ULONG{SAR_OK});
}

TEST_F(RsaTest, InteractiveSignatureEndsOnCancel) {
  generate(1024);
  // The token waits 100 times against a wait count of 30, so the signer is still blocked when the
  // cancel is sent.
  ASSERT_EQ(bus->ask(std::string("set ") + serial + " sign-waits=100").rfind("set", 0), 0u);
  bytes hash = digest(EVP_sha1(), random_bytes(8));
  // std::launch::async forces a separate thread, so the cancel below runs while the call is
  // blocked. After 1.5 s the call must not have returned, and after the cancel it ends with
  // XAR_STATUS_6F02_6F0C.
  std::future<ULONG> waiting = std::async(std::launch::async, [&] {
    bytes out(128);
    ULONG length = 128;
    return skf->SKF_RSASignDataInteractive(container, sign_key, SGD_SHA1, hash.data(), 20, 30, out.data(), &length);
  });
  // The waiter frees the lock between its attempts, so the cancel gets in.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  EXPECT_EQ(skf->SKF_RSASignDataInteractiveCancel(container, sign_key, SGD_SHA1), ULONG{SAR_OK});
  EXPECT_EQ(waiting.get(), ULONG{XAR_STATUS_6F02_6F0C});
}

TEST_F(RsaTest, InteractiveSignatureGivesUpAfterItsAttempts) {
  generate(1024);
  ASSERT_EQ(bus->ask(std::string("set ") + serial + " sign-waits=100").rfind("set", 0), 0u);
  bytes hash = digest(EVP_sha1(), random_bytes(8)), out(128);
  ULONG length = 128;
  const unsigned before = token_commands();
  // With a wait count of 0 against a token that waits 100 times, the call gives up with
  // XAR_TOKEN_WAITING, and the count is 1 + 0 + 5 = 6 commands.
  EXPECT_EQ(skf->SKF_RSASignDataInteractive(container, sign_key, SGD_SHA1, hash.data(), 20, 0, out.data(), &length),
            ULONG{XAR_TOKEN_WAITING});
  // The cancel of an earlier request, then wait count + 5 attempts.
  EXPECT_EQ(token_commands() - before, 6u);
}

TEST_F(RsaTest, SessionKeysExportedUnderRsaUnwrapWithOpenSsl) {
  for (const unsigned bits : key_sizes) {
    SCOPED_TRACE(bits);
    EVP_PKEY* peer = peer_key(bits);
    RSAPUBLICKEYBLOB blob = public_blob(peer);
    // The key count is compared after each step, so a size query or short buffer that left a key
    // on the token would show.
    const unsigned keys_before = token_keys();
    // Size queries make no key on the token and hand out no handle.
    ULONG length = 0;
    HANDLE key = nullptr;
    EXPECT_EQ(skf->SKF_RSAExportSessionKey(container, SGD_SMS4_ECB, &blob, nullptr, &length, &key), ULONG{SAR_OK});
    // The length is the modulus size, 128 for 1024 bits, and key stays null.
    EXPECT_EQ(length, bits / 8);
    bytes wrapped(length);
    // One byte short: the call must refuse, write back the full length and still hand out no
    // handle.
    length -= 1;
    EXPECT_EQ(skf->SKF_RSAExportSessionKey(container, SGD_SMS4_ECB, &blob, wrapped.data(), &length, &key),
              ULONG{SAR_BUFFER_TOO_SMALL});
    EXPECT_EQ(length, bits / 8);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(token_keys(), keys_before);

    ASSERT_EQ(skf->SKF_RSAExportSessionKey(container, SGD_SMS4_ECB, &blob, wrapped.data(), &length, &key),
              ULONG{SAR_OK});
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(token_keys(), keys_before + 1);
    // OpenSSL's private half unwraps the PKCS #1 v1.5 block to the 16-byte SM4 key.
    const bytes value = peer_op(peer, rsa_op::decrypt, RSA_PKCS1_PADDING, wrapped);
    EXPECT_EQ(value.size(), 16u);
    // The handle names that key: wrapped again under the other peer key,
    // it is the same value.
    EVP_PKEY* other = peer_key(bits == 1024 ? 2048 : 1024);
    RSAPUBLICKEYBLOB other_blob = public_blob(other);
    bytes again = sized([&](BYTE* out, ULONG* out_length) {
      return skf->SKF_RSAExportSessionKeyByHandle(key, &other_blob, out, out_length);
    });
    EXPECT_EQ(peer_op(other, rsa_op::decrypt, RSA_PKCS1_PADDING, again), value);
    // Closing the handle removes the key from the token, which brings the count back to where it
    // started.
    EXPECT_EQ(skf->SKF_CloseHandle(key), ULONG{SAR_OK});
    EXPECT_EQ(token_keys(), keys_before);
  }
}

TEST_F(RsaTest, SessionKeyExportArgumentsAreChecked) {
  // Null container, blob and handle output, an unsupported BitLen and an unknown key handle are
  // each refused. The other arguments stay valid, so only the tested one is wrong.
  RSAPUBLICKEYBLOB blob = public_blob(peer_key(1024));
  bytes out(256);
  ULONG length = 256;
  HANDLE key = nullptr;
  EXPECT_EQ(skf->SKF_RSAExportSessionKey(nullptr, SGD_SMS4_ECB, &blob, out.data(), &length, &key),
            ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_RSAExportSessionKey(container, SGD_SMS4_ECB, nullptr, out.data(), &length, &key),
            ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_RSAExportSessionKey(container, SGD_SMS4_ECB, &blob, out.data(), &length, nullptr),
            ULONG{SAR_INVALIDPARAMERR});
  blob.BitLen = 1536;
  EXPECT_EQ(skf->SKF_RSAExportSessionKey(container, SGD_SMS4_ECB, &blob, out.data(), &length, &key),
            ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_RSAExportSessionKeyByHandle(reinterpret_cast<HANDLE>(uintptr_t{0x7FFF}), &blob, out.data(),
                                                 &length),
            ULONG{SAR_INVALIDHANDLEERR});
}

// Key pairs imported wrapped: encrypted under a session key that is itself
// wrapped with the container's signature key.
class RsaImportTest : public RsaTest {
protected:
  // Each test starts with a 2048-bit pair in the signature slot. wrap() encrypts session keys
  // under its public half, signer, so the token can unwrap them with that slot's private key.
  void SetUp() override {
    RsaTest::SetUp();
    signer = key_from_blob(generate(2048));
    ASSERT_TRUE(signer);
  }

  bytes wrap(const bytes& key) { return peer_op(signer.get(), rsa_op::encrypt, RSA_PKCS1_PADDING, key); }

  RSAPRIVATEKEYBLOB blob_of(EVP_PKEY* key) {
    RSAPRIVATEKEYBLOB blob{};
    bytes der = private_der(key);
    EXPECT_EQ(skf->XKF_X509Der2RSAPRIVATEKEYBLOB(der.data(), static_cast<ULONG>(der.size()), &blob), 0u);
    return blob;
  }

  // An empty wrapped key passes null, which the clear form uses with algorithm 0. Both vectors are
  // parameters taken by value, so their pointers stay valid for the call.
  ULONG import(ULONG algorithm, bytes wrapped, bytes encrypted) {
    return skf->SKF_ImportRSAKeyPair(container, algorithm, wrapped.empty() ? nullptr : wrapped.data(),
                                     static_cast<ULONG>(wrapped.size()), encrypted.data(),
                                     static_cast<ULONG>(encrypted.size()));
  }

  // The exchange slot signs what OpenSSL verifies with the key's public half.
  void expect_signs_as(EVP_PKEY* key) {
    bytes hash = digest(EVP_sha256(), random_bytes(16));
    EXPECT_TRUE(peer_verify(key, EVP_sha256(), hash, sign_ex(exchange_key, SGD_SHA256, hash)));
  }

  pkey signer;
};

TEST_F(RsaImportTest, EveryImportFormSignsWhatOpenSslVerifies) {
  struct import_form {
    const char* name;
    std::function<ULONG(EVP_PKEY*)> run;
  };
  const import_form forms[] = {
      {"clear blob", [&](EVP_PKEY* key) {
         RSAPRIVATEKEYBLOB blob = blob_of(key);
         return skf->SKF_ImportExtRSAKeyPair(container, exchange_key, &blob);
       }},
      {"clear through the wrapped import", [&](EVP_PKEY* key) {
         RSAPRIVATEKEYBLOB blob = blob_of(key);
         // The blob's raw bytes, the whole struct, with no wrapping key and algorithm 0.
         return import(0, {}, bytes(reinterpret_cast<BYTE*>(&blob), reinterpret_cast<BYTE*>(&blob + 1)));
       }},
      // The token's own layout: the blob in 1168 bytes under SM4.
      {"blob unwrapped by the token", [&](EVP_PKEY* key) {
         RSAPRIVATEKEYBLOB blob = blob_of(key);
         bytes plain(reinterpret_cast<BYTE*>(&blob), reinterpret_cast<BYTE*>(&blob + 1));
         // 1168 bytes is 73 whole SM4 blocks, so ECB without padding needs no extra block.
         plain.resize(1168, 0);
         const bytes session = random_bytes(16);
         return import(SGD_SMS4_ECB, wrap(session), peer_encrypt(EVP_sm4_ecb(), session, {}, plain, false));
       }},
      {"DER under SM4", [&](EVP_PKEY* key) {
         const bytes session = random_bytes(16);
         // With padding on, the DER is rounded up to whole 16-byte blocks. The 2048-bit case at
         // 1200 bytes differs from the token's 1168-byte layout by length.
         bytes encrypted = peer_encrypt(EVP_sm4_ecb(), session, {}, private_der(key), true);
         // A 2048-bit key's DER fills 1200 bytes: not the token's layout.
         if (EVP_PKEY_get_bits(key) == 2048) {
           EXPECT_EQ(encrypted.size(), 1200u);
         }
         return import(SGD_SMS4_ECB, wrap(session), encrypted);
       }},
      // A vendor short name: the 24-byte key of the cipher it names.
      {"DER under a short vendor name", [&](EVP_PKEY* key) {
         const bytes session = random_bytes(24);
         bytes wrapped = wrap(session),
               encrypted = peer_encrypt(EVP_aes_192_ecb(), session, {}, private_der(key), true);
         // Unlike the other DER forms, this one goes through SKF_ImportRSAKeyPairDER, with the
         // data under AES-192-ECB.
         return skf->SKF_ImportRSAKeyPairDER(container, 0x00008001, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                             encrypted.data(), static_cast<ULONG>(encrypted.size()));
       }},
      {"DER under two-key triple DES", [&](EVP_PKEY* key) {
         const bytes halves = random_bytes(16);
         bytes three = halves;
         // The 16 random bytes are wrapped as given. OpenSSL encrypts with the three-key form
         // K1‖K2‖K1, the same cipher, in CBC with an all-zero 8-byte IV.
         three.insert(three.end(), halves.begin(), halves.begin() + 8);
         const bytes encrypted = peer_encrypt(EVP_des_ede3_cbc(), three, bytes(8, 0), private_der(key), true);
         return import(0x2002, wrap(halves), encrypted);
       }},
  };
  for (const unsigned bits : key_sizes) {
    for (const import_form& form : forms) {
      SCOPED_TRACE(std::to_string(bits) + " " + form.name);
      EVP_PKEY* key = peer_key(bits);
      // The key count must not grow, since the unwrapped session key is gone. The pair is then
      // deleted, so the next form imports into an empty exchange slot.
      const unsigned keys_before = token_keys();
      ASSERT_EQ(form.run(key), ULONG{SAR_OK});
      expect_signs_as(key);
      // No session key stays behind.
      EXPECT_EQ(token_keys(), keys_before);
      ASSERT_EQ(skf->SKF_DeleteKeyPair(container, exchange_key), ULONG{SAR_OK});
    }
  }
}

TEST_F(RsaImportTest, FailedImportsLeaveNothingBehind) {
  EVP_PKEY* key = peer_key(1024);
  RSAPRIVATEKEYBLOB blob = blob_of(key);
  const bytes whole(reinterpret_cast<BYTE*>(&blob), reinterpret_cast<BYTE*>(&blob + 1));
  // Both counts are read once, and every failure below must leave the key count unchanged.
  const unsigned keys_before = token_keys(), commands_before = token_commands();
  // A clear blob is read whole or not at all.
  EXPECT_EQ(import(0, {}, bytes(whole.begin(), whole.end() - 1)), ULONG{SAR_INVALIDPARAMERR});
  // One byte short of the struct is refused before any command is sent.
  EXPECT_EQ(token_commands(), commands_before);
  // An unwrapped key of another length than the cipher's is refused before
  // it becomes a session key.
  const bytes long_key = random_bytes(24), sm4_part(long_key.begin(), long_key.begin() + 16);
  const bytes encrypted = peer_encrypt(EVP_sm4_ecb(), sm4_part, {}, private_der(key), true);
  // The wrapped key is 24 bytes but SM4 takes 16, so it is refused with SAR_INDATALENERR, although
  // its first 16 bytes did encrypt the data.
  EXPECT_EQ(import(SGD_SMS4_ECB, wrap(long_key), encrypted), ULONG{SAR_INDATALENERR});
  // Data that decrypts to no key: the session key is closed all the same.
  const bytes session = random_bytes(16);
  // 640 bytes is 40 SM4 blocks of noise. The import fails, but the session key made to decrypt it
  // must not remain.
  EXPECT_NE(import(SGD_SMS4_ECB, wrap(session), random_bytes(640)), ULONG{SAR_OK});
  EXPECT_EQ(token_keys(), keys_before);
  // The token's layout needs the user; so does the DER path's decryption.
  ASSERT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  // The data is all zeros in both calls and only the length differs. The distinct codes show the
  // library tells the 1168-byte layout from the DER form by length alone.
  EXPECT_EQ(import(SGD_SMS4_ECB, wrap(session), bytes(1168, 0)), ULONG{XAR_USER_NOT_VERIFIED});
  EXPECT_EQ(import(SGD_SMS4_ECB, wrap(session), bytes(1200, 0)), ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(token_keys(), keys_before);
}

}  // namespace
}  // namespace skf_test
