#!/usr/bin/env bash
# A certificate authority of a test's own and what it signs, made with openssl:
#   test_ca.sh DIR NAME   DIR/NAME-ca.pem (the authority), DIR/NAME-server.pem and -server.key
#                         (for localhost and 127.0.0.1), DIR/NAME-client.pem and -client.key
# Keys are readable by their owner only.
set -euo pipefail
dir="$1"; name="$2"
mkdir -p "$dir"
cd "$dir"
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$name test authority" \
  -keyout "$name-ca.key" -out "$name-ca.pem" >/dev/null 2>&1
sign() { # WHO SUBJECT EXTENSIONS
  openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$name-$1.key" -out "$name-$1.csr" >/dev/null 2>&1
  printf '%s\n' "$3" >"$name-$1.ext"
  openssl x509 -req -in "$name-$1.csr" -CA "$name-ca.pem" -CAkey "$name-ca.key" -CAcreateserial -days 30 \
    -extfile "$name-$1.ext" -out "$name-$1.pem" >/dev/null 2>&1
  rm -f "$name-$1.csr" "$name-$1.ext"
}
sign server "/CN=localhost" "subjectAltName=DNS:localhost,IP:127.0.0.1
extendedKeyUsage=serverAuth"
sign client "/CN=station" "extendedKeyUsage=clientAuth"
chmod 644 "$name-ca.pem" "$name-server.pem" "$name-client.pem"
