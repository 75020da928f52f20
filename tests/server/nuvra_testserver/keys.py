"""Key material: the RSA key of the SHA-256 methods and the TLS certificates.

Made on first use with the `cryptography` module (nothing is ever read from
outside the server's own directory), and written as PEM files into the
key directory when one is given, so that a test can hand the CA
certificate or the public key to the client.
"""

import datetime
import os
import threading


class KeyMaterial:
    def __init__(self, directory=None):
        self.directory = directory
        self._lock = threading.Lock()
        self._rsa = None
        self._tls = None

    def _write(self, name, data):
        if self.directory:
            os.makedirs(self.directory, exist_ok=True)
            path = os.path.join(self.directory, name)
            with open(path + '.tmp', 'wb') as f:
                f.write(data)
            os.replace(path + '.tmp', path)

    # -- RSA key of the SHA-256 password methods --------------------------

    def rsa(self):
        """(private key, public key PEM bytes)."""
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        with self._lock:
            if self._rsa is None:
                key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
                pem = key.public_key().public_bytes(
                    serialization.Encoding.PEM,
                    serialization.PublicFormat.SubjectPublicKeyInfo)
                self._write('public_key.pem', pem)
                self._rsa = (key, pem)
            return self._rsa

    def decrypt(self, ciphertext):
        """RSA with OAEP padding (SHA-1, as the client uses); None on failure."""
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import padding
        key, _ = self.rsa()
        try:
            return key.decrypt(ciphertext, padding.OAEP(
                mgf=padding.MGF1(algorithm=hashes.SHA1()), algorithm=hashes.SHA1(),
                label=None))
        except ValueError:
            return None

    # -- TLS ----------------------------------------------------------------

    def tls_files(self):
        """Paths (ca.pem, server-cert.pem, server-key.pem), made on first use.

        The server certificate is issued by a CA of its own for the names
        localhost and 127.0.0.1, so clients can verify it with ca.pem.
        """
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        from cryptography.x509.oid import NameOID
        import ipaddress
        import tempfile
        with self._lock:
            if self._tls is not None:
                return self._tls
            directory = self.directory or tempfile.mkdtemp(prefix='nuvra-tls.')
            self.directory = directory
            now = datetime.datetime.now(datetime.timezone.utc)

            def name(cn):
                return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
            ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            ca = (x509.CertificateBuilder().subject_name(name('Nuvra test CA'))
                  .issuer_name(name('Nuvra test CA')).public_key(ca_key.public_key())
                  .serial_number(x509.random_serial_number())
                  .not_valid_before(now - datetime.timedelta(days=1))
                  .not_valid_after(now + datetime.timedelta(days=30))
                  .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
                  .sign(ca_key, hashes.SHA256()))
            key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
            cert = (x509.CertificateBuilder().subject_name(name('localhost'))
                    .issuer_name(ca.subject).public_key(key.public_key())
                    .serial_number(x509.random_serial_number())
                    .not_valid_before(now - datetime.timedelta(days=1))
                    .not_valid_after(now + datetime.timedelta(days=30))
                    .add_extension(x509.SubjectAlternativeName([
                        x509.DNSName('localhost'),
                        x509.IPAddress(ipaddress.ip_address('127.0.0.1'))]), False)
                    .sign(ca_key, hashes.SHA256()))
            pem = serialization.Encoding.PEM
            self._write('ca.pem', ca.public_bytes(pem))
            self._write('server-cert.pem', cert.public_bytes(pem))
            self._write('server-key.pem', key.private_bytes(
                pem, serialization.PrivateFormat.TraditionalOpenSSL,
                serialization.NoEncryption()))
            self._tls = tuple(os.path.join(directory, n)
                              for n in ('ca.pem', 'server-cert.pem', 'server-key.pem'))
            return self._tls

    def tls_context(self):
        import ssl
        _, cert, key = self.tls_files()
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        return ctx
