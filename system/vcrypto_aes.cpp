// AES of the crypto unit: the FIPS 197 block core, CBC chaining with zero padding, and the block,
// stream and string ways in.
#include "system/vcrypto.h"

#include "base/vstream.h"

#include <cstring>
#include <memory>
#include <string.h>

namespace Vesk {

const unsigned char AES_sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

const unsigned char AES_rsbox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d};

const unsigned char AES_Rcon[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

namespace {

constexpr int BlockLength = 16;
constexpr int StreamChunk = 256;

inline unsigned char xtime(unsigned char x)
{
    return static_cast<unsigned char>((x << 1) ^ ((x >> 7) * 0x1b));
}

// GF(2^8) product, for the inverse column mix.
inline unsigned char gmul(unsigned char x, unsigned char y)
{
    unsigned char product = 0;
    while (y) {
        if (y & 1)
            product ^= x;
        x = xtime(x);
        y >>= 1;
    }
    return product;
}

bool validKeyLength(int length)
{
    return length == 16 || length == 24 || length == 32;
}

} // namespace

// Fields follow the cipher's state: the key as set, its expansion, the IV as set and the chaining
// block in use, and the input of the block operation still waiting for a full block.
class VAES::Impl {
public:
    Impl() { setDefaults(); }

    void setDefaults()
    {
        mode = CBC;
        keySizeBits = 192;
        Nk = 6;
        Nr = 12;
        ivSet = 0;
        keySet = 0;
    }

    void useKeyLength(int length)
    {
        keySizeBits = length * 8;
        Nk = length / 4;
        Nr = Nk + 6;
    }

    void KeyExpansion();
    void AddRoundKey(unsigned char* state, int round) const;
    void Cipher(unsigned char* state) const;
    void InvCipher(unsigned char* state) const;
    static void MixColumns(unsigned char* state);
    static void InvMixColumns(unsigned char* state);
    static void XorWithIv(unsigned char* block, const unsigned char* iv);

    void processData(const unsigned char* in, unsigned char* out, int length, bool encrypt);
    int process(const unsigned char* in, int inLength, unsigned char* out, int capacity,
                bool encrypt, bool final);
    bool process(VInputStream& in, VOutputStream& out, bool encrypt);
    void reset();

    unsigned char key[32] = {};
    unsigned char roundKeys[240] = {};
    unsigned char savedIV[16] = {};
    unsigned char chain[16] = {};
    CipherMode mode;
    int keySizeBits;
    VMemBlock<unsigned char> pending; // grows by 64 bytes
    int Nk;
    int Nr;
    int ivSet;
    int keySet;
};

void VAES::Impl::KeyExpansion()
{
    std::memcpy(roundKeys, key, static_cast<size_t>(Nk) * 4);
    for (int i = Nk; i < 4 * (Nr + 1); ++i) {
        unsigned char t[4];
        std::memcpy(t, roundKeys + 4 * (i - 1), 4);
        if (i % Nk == 0) {
            const unsigned char first = t[0];
            t[0] = static_cast<unsigned char>(AES_sbox[t[1]] ^ AES_Rcon[i / Nk]);
            t[1] = AES_sbox[t[2]];
            t[2] = AES_sbox[t[3]];
            t[3] = AES_sbox[first];
        } else if (Nk > 6 && i % Nk == 4) {
            for (unsigned char& byte : t)
                byte = AES_sbox[byte];
        }
        for (int j = 0; j < 4; ++j)
            roundKeys[4 * i + j] = static_cast<unsigned char>(roundKeys[4 * (i - Nk) + j] ^ t[j]);
    }
}

void VAES::Impl::AddRoundKey(unsigned char* state, int round) const
{
    const unsigned char* roundKey = roundKeys + round * BlockLength;
    for (int i = 0; i < BlockLength; ++i)
        state[i] ^= roundKey[i];
}

// The state is the 16 bytes column by column in input order: byte 4c + r is row r of column c.
void VAES::Impl::MixColumns(unsigned char* state)
{
    for (int c = 0; c < 4; ++c) {
        unsigned char* column = state + 4 * c;
        const unsigned char a0 = column[0], a1 = column[1], a2 = column[2], a3 = column[3];
        const unsigned char all = static_cast<unsigned char>(a0 ^ a1 ^ a2 ^ a3);
        column[0] = static_cast<unsigned char>(a0 ^ all ^ xtime(static_cast<unsigned char>(a0 ^ a1)));
        column[1] = static_cast<unsigned char>(a1 ^ all ^ xtime(static_cast<unsigned char>(a1 ^ a2)));
        column[2] = static_cast<unsigned char>(a2 ^ all ^ xtime(static_cast<unsigned char>(a2 ^ a3)));
        column[3] = static_cast<unsigned char>(a3 ^ all ^ xtime(static_cast<unsigned char>(a3 ^ a0)));
    }
}

void VAES::Impl::InvMixColumns(unsigned char* state)
{
    for (int c = 0; c < 4; ++c) {
        unsigned char* column = state + 4 * c;
        const unsigned char a0 = column[0], a1 = column[1], a2 = column[2], a3 = column[3];
        column[0] = static_cast<unsigned char>(gmul(a0, 14) ^ gmul(a1, 11) ^ gmul(a2, 13) ^ gmul(a3, 9));
        column[1] = static_cast<unsigned char>(gmul(a0, 9) ^ gmul(a1, 14) ^ gmul(a2, 11) ^ gmul(a3, 13));
        column[2] = static_cast<unsigned char>(gmul(a0, 13) ^ gmul(a1, 9) ^ gmul(a2, 14) ^ gmul(a3, 11));
        column[3] = static_cast<unsigned char>(gmul(a0, 11) ^ gmul(a1, 13) ^ gmul(a2, 9) ^ gmul(a3, 14));
    }
}

void VAES::Impl::Cipher(unsigned char* state) const
{
    AddRoundKey(state, 0);
    for (int round = 1;; ++round) {
        // SubBytes and ShiftRows together: row r of column c comes from column c + r.
        unsigned char shifted[BlockLength];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                shifted[4 * c + r] = AES_sbox[state[4 * ((c + r) & 3) + r]];
        std::memcpy(state, shifted, BlockLength);
        if (round == Nr)
            break;
        MixColumns(state);
        AddRoundKey(state, round);
    }
    AddRoundKey(state, Nr);
}

void VAES::Impl::InvCipher(unsigned char* state) const
{
    AddRoundKey(state, Nr);
    for (int round = Nr - 1;; --round) {
        // InvShiftRows and InvSubBytes together: row r of column c goes back to column c + r.
        unsigned char shifted[BlockLength];
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                shifted[4 * ((c + r) & 3) + r] = AES_rsbox[state[4 * c + r]];
        std::memcpy(state, shifted, BlockLength);
        AddRoundKey(state, round);
        if (round == 0)
            break;
        InvMixColumns(state);
    }
}

void VAES::Impl::XorWithIv(unsigned char* block, const unsigned char* iv)
{
    for (int i = 0; i < BlockLength; ++i)
        block[i] ^= iv[i];
}

// Whole blocks; in and out may be the same.
void VAES::Impl::processData(const unsigned char* in, unsigned char* out, int length, bool encrypt)
{
    if (length <= 0)
        return;
    if (in != out)
        std::memmove(out, in, static_cast<size_t>(length));
    if (mode != CBC)
        return;
    for (unsigned char* block = out; block < out + length; block += BlockLength) {
        if (encrypt) {
            XorWithIv(block, chain);
            Cipher(block);
            std::memcpy(chain, block, BlockLength);
        } else {
            unsigned char ciphertext[BlockLength];
            std::memcpy(ciphertext, block, BlockLength);
            InvCipher(block);
            XorWithIv(block, chain);
            std::memcpy(chain, ciphertext, BlockLength);
        }
    }
}

int VAES::Impl::process(const unsigned char* in, int inLength, unsigned char* out, int capacity,
                        bool encrypt, bool final)
{
    if (!ivSet || !keySet)
        return -1;
    if (!in)
        inLength = 0;
    inLength = std::max(inLength, 0);
    capacity = out ? std::max(capacity, 0) : 0;
    int written = 0;

    if (pending.getCount() > 0) {
        const int partial = pending.getCount() % BlockLength;
        if (partial) {
            const int take = std::min(BlockLength - partial, inLength);
            if (!pending.append(in, take))
                return -1;
            in += take;
            inLength -= take;
        }
        const int bytes = std::min(pending.getCount(), capacity) / BlockLength * BlockLength;
        processData(pending.getData(), out, bytes, encrypt);
        written = bytes;
        const int left = pending.getCount() - bytes;
        std::memmove(pending.getData(), pending.getData() + bytes, static_cast<size_t>(left));
        pending.setCount(left);
    }
    if (pending.getCount() == 0) {
        const int bytes = std::min(inLength, capacity - written) / BlockLength * BlockLength;
        processData(in, out + written, bytes, encrypt);
        written += bytes;
        in += bytes;
        inLength -= bytes;
    }
    if (!pending.append(in, inLength))
        return -1;

    if (encrypt && final && pending.getCount() > 0) {
        const int count = pending.getCount();
        const int padded = (count + BlockLength - 1) / BlockLength * BlockLength;
        if (!pending.setCount(padded))
            return -1;
        std::memset(pending.getData() + count, 0, static_cast<size_t>(padded - count));
        // Blocks that do not fit are dropped: a final call leaves nothing pending.
        const int bytes = std::min(padded, capacity - written) / BlockLength * BlockLength;
        processData(pending.getData(), out + written, bytes, encrypt);
        written += bytes;
        pending.setCount(0);
    }
    return written;
}

bool VAES::Impl::process(VInputStream& in, VOutputStream& out, bool encrypt)
{
    if (!ivSet || !keySet)
        return false;
    bool ok = true;
    for (bool ended = false; !ended;) {
        // Short reads are read on until the chunk is full: zero padding belongs at the end only.
        unsigned char buffer[StreamChunk];
        int count = 0;
        while (count < StreamChunk) {
            const int got = in.read(buffer + count, StreamChunk - count);
            if (got <= 0) {
                ended = true;
                ok = got == 0;
                break;
            }
            count += got;
        }
        if (count == 0)
            break;
        const int padded = (count + BlockLength - 1) / BlockLength * BlockLength;
        std::memset(buffer + count, 0, static_cast<size_t>(padded - count));
        processData(buffer, buffer, padded, encrypt);
        if (!out.write(buffer, padded)) {
            ok = false;
            break;
        }
    }
    reset();
    return ok;
}

void VAES::Impl::reset()
{
    if (keySet)
        KeyExpansion();
    if (ivSet)
        std::memcpy(chain, savedIV, BlockLength);
}

VAES::VAES() : impl(new Impl) {}

VAES::~VAES()
{
    delete impl;
}

int VAES::getKeySizeInBytes() const
{
    return impl->keySizeBits / 8;
}

void VAES::setCipherMode(CipherMode mode)
{
    impl->mode = mode;
}

void VAES::setKey(const void* key, int length)
{
    if (!key || !validKeyLength(length))
        return;
    impl->useKeyLength(length);
    std::memcpy(impl->key, key, static_cast<size_t>(length));
    impl->KeyExpansion();
    impl->keySet = 1;
}

bool VAES::setKey(const VString& text, int keyLength)
{
    const int length = text.length();
    if (!validKeyLength(keyLength) || length == 0 || length > 255)
        return false;
    unsigned char folded[32] = {};
    const char* bytes = text.c_str();
    for (int i = 0; i < length; ++i)
        folded[i % keyLength] ^= static_cast<unsigned char>(bytes[i]);
    setKey(folded, keyLength);
    explicit_bzero(folded, sizeof folded);
    return true;
}

void VAES::setIV(const void* iv, int length)
{
    unsigned char folded[BlockLength] = {};
    const unsigned char* bytes = static_cast<const unsigned char*>(iv);
    for (int i = 0; bytes && i < length; ++i)
        folded[i % BlockLength] ^= bytes[i];
    std::memcpy(impl->savedIV, folded, BlockLength);
    std::memcpy(impl->chain, folded, BlockLength);
    impl->ivSet = 1;
}

void VAES::setIV(const VString& text)
{
    setIV(text.c_str(), text.length());
}

int VAES::encryptBlock(const void* input, int inputLength, void* output, int outputCapacity,
                       int final)
{
    return impl->process(static_cast<const unsigned char*>(input), inputLength,
                         static_cast<unsigned char*>(output), outputCapacity, true, final != 0);
}

int VAES::decryptBlock(const void* input, int inputLength, void* output, int outputCapacity)
{
    return impl->process(static_cast<const unsigned char*>(input), inputLength,
                         static_cast<unsigned char*>(output), outputCapacity, false, false);
}

bool VAES::encryptStream(VInputStream& in, VOutputStream& out)
{
    return impl->process(in, out, true);
}

bool VAES::decryptStream(VInputStream& in, VOutputStream& out)
{
    return impl->process(in, out, false);
}

VString VAES::encryptString(const VString& text)
{
    if (text.isEmpty())
        return VString();
    const int length = text.length();
    std::unique_ptr<unsigned char[]> cipher(new unsigned char[length + 17]);
    // The terminating NUL goes along: decryption ends the text there.
    const int written = impl->process(reinterpret_cast<const unsigned char*>(text.c_str()),
                                      length + 1, cipher.get(), length + 17, true, true);
    VString result = written > 0 ? VBase64::encode(cipher.get(), written) : VString();
    impl->reset();
    return result;
}

VString VAES::decryptString(const VString& base64)
{
    if (base64.isEmpty())
        return VString();
    const int size = VBase64::getDecodedBufferSize(base64.length());
    // One allocation: the ciphertext, then room for the plaintext.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[2 * static_cast<size_t>(size)]());
    unsigned char* cipher = buffer.get();
    unsigned char* plain = cipher + size;
    VString result;
    // Text that is not Base64 is refused rather than deciphered as zeros.
    if (VBase64::decode(base64, cipher, size) > 0) {
        const int written = impl->process(cipher, size / BlockLength * BlockLength, plain, size,
                                          false, false);
        if (written > 0)
            result = VString(reinterpret_cast<const char*>(plain), written);
    }
    impl->reset();
    return result;
}

void VAES::resetCipher()
{
    impl->reset();
}

void VAES::burn()
{
    Impl& d = *impl;
    if (d.pending.getCount() > 0)
        explicit_bzero(d.pending.getData(), static_cast<size_t>(d.pending.getCount()));
    d.pending.setCount(0);
    explicit_bzero(d.chain, sizeof d.chain);
    explicit_bzero(d.roundKeys, sizeof d.roundKeys);
    explicit_bzero(d.key, sizeof d.key);
    explicit_bzero(d.savedIV, sizeof d.savedIV);
    d.setDefaults();
}

VString VAES::encrypt(const VString& text, int keySizeBits, const VString& iv, const VString& key)
{
    VAES aes;
    aes.setIV(iv);
    if (!aes.setKey(key, keySizeBits / 8))
        return VString();
    return aes.encryptString(text);
}

VString VAES::decrypt(const VString& base64, int keySizeBits, const VString& iv,
                      const VString& key)
{
    VAES aes;
    aes.setIV(iv);
    if (!aes.setKey(key, keySizeBits / 8))
        return VString();
    return aes.decryptString(base64);
}

} // namespace Vesk
