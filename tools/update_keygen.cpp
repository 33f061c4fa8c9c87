// Makes an Ed25519 key pair for signed updates. Writes the public-key file in the two-line form the
// program compiles in (a comment line and the base64 of "Ed", an 8-byte key id and the 32-byte
// key), prints that file's base64 (the value of QD_UPDATE_PUBKEY) and writes the secret key file
// (the key id and libsodium's 64-byte secret key, base64) for the signing tool.
//
//   update_keygen <public-key-file> <secret-key-file>
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string hex_upper(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: update_keygen <public-key-file> <secret-key-file>\n";
        return 2;
    }
    if (sodium_init() < 0) return 1;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    unsigned char key_id[8];
    randombytes_buf(key_id, sizeof key_id);
    // The key id is stored little-endian; its comment shows it as a number in hexadecimal.
    unsigned char id_be[8];
    for (int i = 0; i < 8; ++i) id_be[i] = key_id[7 - i];

    unsigned char pub[42];
    pub[0] = 'E';
    pub[1] = 'd';
    std::copy(key_id, key_id + 8, pub + 2);
    std::copy(pk, pk + 32, pub + 10);
    const std::string file = "untrusted comment: Quorvelane releases: " + hex_upper(id_be, 8) + "\n" +
                             base64(pub, sizeof pub) + "\n";
    std::ofstream(argv[1], std::ios::binary) << file;

    unsigned char secret[8 + crypto_sign_SECRETKEYBYTES];
    std::copy(key_id, key_id + 8, secret);
    std::copy(sk, sk + sizeof sk, secret + 8);
    std::ofstream(argv[2], std::ios::binary) << base64(secret, sizeof secret) << "\n";
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(secret, sizeof secret);

    std::cout << base64(reinterpret_cast<const unsigned char*>(file.data()), file.size()) << "\n";
    return 0;
}
