#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The station's Ed25519 key pair, kept in the station directory: the private key signs every
// stored test, the public key lets the centre's auditor check that a stored test is as the
// station stored it. The signatures are OpenSSL's (libcrypto); nothing here is cryptography
// of our own.
class StationKey {
public:
    // File names in the station directory.
    static QString privateFileName() { return QStringLiteral("station-key.pem"); }
    static QString publicFileName() { return QStringLiteral("station-key.pub.pem"); }

    ~StationKey();
    StationKey(StationKey&&) noexcept;
    StationKey& operator=(StationKey&&) noexcept;

    // The station's key pair from its directory, made there when there is none (the private
    // key with mode 0600). None, with the reason, when the private key cannot be read, is
    // damaged, or can be read or written by other users than its owner (it is then refused,
    // never used).
    static std::optional<StationKey> loadOrCreate(const QString& dir, QString* why);
    // The private key of an existing pair, held to the same rules; never made.
    static std::optional<StationKey> load(const QString& dir, QString* why);

    // The signature of the message (64 bytes).
    QByteArray sign(const QByteArray& message) const;
    // The public key: as PEM text (what the auditor keeps) and as its 32 raw bytes.
    QByteArray publicPem() const;
    QByteArray publicRaw() const;

private:
    struct Key;
    explicit StationKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};

// A public key to verify signatures with: the auditor's copy, or the station's own.
class PublicKey {
public:
    ~PublicKey();
    PublicKey(PublicKey&&) noexcept;
    PublicKey& operator=(PublicKey&&) noexcept;

    // From PEM text (a public key, or a private key whose public half is taken).
    static std::optional<PublicKey> fromPem(const QByteArray& pem, QString* why);
    static std::optional<PublicKey> fromFile(const QString& path, QString* why);
    // The station's own: its public key file, else the public half of its private key.
    static std::optional<PublicKey> ofStation(const QString& dir, QString* why);

    bool verify(const QByteArray& message, const QByteArray& signature) const;
    QByteArray raw() const;

private:
    struct Key;
    explicit PublicKey(std::unique_ptr<Key> key);
    std::unique_ptr<Key> key_;
};
