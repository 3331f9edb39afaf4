#include "StationKey.h"

#include "RegularFile.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

QString opensslError() {
    const unsigned long e = ERR_get_error();
    if (e == 0)
        return QStringLiteral("unknown OpenSSL error");
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    return QString::fromLatin1(text);
}

// What a write to a memory BIO gave.
template <typename Write>
QByteArray toPem(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    QByteArray out;
    if (write(bio)) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        out = QByteArray(data, n);
    }
    BIO_free(bio);
    return out;
}

template <typename Read>
Pkey fromPemBytes(const QByteArray& pem, Read read) {
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return nullptr;
    Pkey k(read(bio));
    BIO_free(bio);
    return k;
}

bool isEd25519(EVP_PKEY* k) {
    return k && EVP_PKEY_get_id(k) == EVP_PKEY_ED25519;
}

QByteArray rawPublic(EVP_PKEY* k) {
    size_t n = 0;
    if (EVP_PKEY_get_raw_public_key(k, nullptr, &n) != 1)
        return {};
    QByteArray out(qsizetype(n), Qt::Uninitialized);
    if (EVP_PKEY_get_raw_public_key(k, reinterpret_cast<unsigned char*>(out.data()), &n) != 1)
        return {};
    return out;
}

} // namespace

struct StationKey::Key {
    Pkey pkey;
};
struct PublicKey::Key {
    Pkey pkey;
};

StationKey::StationKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
StationKey::~StationKey() = default;
StationKey::StationKey(StationKey&&) noexcept = default;
StationKey& StationKey::operator=(StationKey&&) noexcept = default;

std::optional<StationKey> StationKey::load(const QString& dir, QString* why) {
    const QString path = QDir(dir).filePath(privateFileName());
    auto refuse = [why](const QString& text) -> std::optional<StationKey> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return refuse(QStringLiteral("%1: there is no station key").arg(path));
    // A key others can read signs for whoever read it: it proves nothing and is not used.
    if (st.st_mode & 077)
        return refuse(QStringLiteral("%1 can be %2 by other users (mode %3): the station key is refused; make it "
                                     "the owner's alone with: chmod 600 %1")
                          .arg(path,
                               (st.st_mode & 044) ? QStringLiteral("read") : QStringLiteral("changed"),
                               QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0'))));
    QString error;
    const std::optional<QByteArray> pem = RegularFile::read(path, &error);
    if (!pem)
        return refuse(QStringLiteral("%1: %2").arg(path, error));
    Pkey k = fromPemBytes(*pem, [](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr); });
    if (!isEd25519(k.get()))
        return refuse(QStringLiteral("%1 holds no Ed25519 private key").arg(path));
    return StationKey(std::make_unique<Key>(Key{std::move(k)}));
}

std::optional<StationKey> StationKey::loadOrCreate(const QString& dir, QString* why) {
    const QString path = QDir(dir).filePath(privateFileName());
    if (RegularFile::nameTaken(path))
        return load(dir, why);
    Pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!k) {
        if (why)
            *why = QStringLiteral("cannot make a station key: %1").arg(opensslError());
        return std::nullopt;
    }
    const QByteArray priv = toPem([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, k.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    StationKey key(std::make_unique<Key>(Key{std::move(k)}));
    QString error;
    // The public key first: a private key without it would still be whole, the other way round not.
    const QString pubPath = QDir(dir).filePath(publicFileName());
    if (RegularFile::nameTaken(pubPath))
        QFile::remove(pubPath);
    if (priv.isEmpty() || !RegularFile::writeNew(pubPath, key.publicPem(), 0644, &error) ||
        !RegularFile::writeNew(path, priv, 0600, &error)) {
        if (why)
            *why = QStringLiteral("cannot keep the station key in %1: %2").arg(dir, error);
        return std::nullopt;
    }
    return key;
}

QByteArray StationKey::sign(const QByteArray& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    QByteArray sig(64, Qt::Uninitialized);
    size_t n = size_t(sig.size());
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey.get()) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                                   reinterpret_cast<const unsigned char*>(message.constData()),
                                   size_t(message.size())) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return {};
    sig.truncate(qsizetype(n));
    return sig;
}

QByteArray StationKey::publicPem() const {
    return toPem([&](BIO* b) { return PEM_write_bio_PUBKEY(b, key_->pkey.get()) == 1; });
}

QByteArray StationKey::publicRaw() const {
    return rawPublic(key_->pkey.get());
}

PublicKey::PublicKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
PublicKey::~PublicKey() = default;
PublicKey::PublicKey(PublicKey&&) noexcept = default;
PublicKey& PublicKey::operator=(PublicKey&&) noexcept = default;

std::optional<PublicKey> PublicKey::fromPem(const QByteArray& pem, QString* why) {
    Pkey k = fromPemBytes(pem, [](BIO* b) { return PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr); });
    if (!k)
        k = fromPemBytes(pem, [](BIO* b) { return PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr); });
    ERR_clear_error();
    if (!isEd25519(k.get())) {
        if (why)
            *why = QStringLiteral("no Ed25519 public key in it");
        return std::nullopt;
    }
    return PublicKey(std::make_unique<Key>(Key{std::move(k)}));
}

std::optional<PublicKey> PublicKey::fromFile(const QString& path, QString* why) {
    QString error;
    const std::optional<QByteArray> pem = RegularFile::read(path, &error);
    std::optional<PublicKey> k = pem ? fromPem(*pem, &error) : std::nullopt;
    if (!k && why)
        *why = QStringLiteral("%1: %2").arg(path, error);
    return k;
}

std::optional<PublicKey> PublicKey::ofStation(const QString& dir, QString* why) {
    const QString pub = QDir(dir).filePath(StationKey::publicFileName());
    if (RegularFile::nameTaken(pub))
        return fromFile(pub, why);
    const std::optional<StationKey> key = StationKey::load(dir, why);
    if (!key)
        return std::nullopt;
    return fromPem(key->publicPem(), why);
}

bool PublicKey::verify(const QByteArray& message, const QByteArray& signature) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key_->pkey.get()) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                                     size_t(signature.size()),
                                     reinterpret_cast<const unsigned char*>(message.constData()),
                                     size_t(message.size())) == 1;
    EVP_MD_CTX_free(ctx);
    ERR_clear_error();
    return ok;
}

QByteArray PublicKey::raw() const {
    return rawPublic(key_->pkey.get());
}
