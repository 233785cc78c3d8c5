"""A test certificate authority and server certificates, made with openssl."""

import os
import subprocess
from pathlib import Path


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class CertificateAuthority:
    """A CA whose certificate `pem` can be put into the trust store."""

    def __init__(self, folder, name="Velmor Test CA"):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.key = self.folder / "ca.key"
        self.pem = self.folder / "ca.pem"
        _openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", str(self.key), "-out", str(self.pem), "-days", "3", "-subj", f"/CN={name}",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=self.folder)
        self._serial = 1

    def issue(self, names, stem=None):
        """A server certificate for the DNS names (wildcards allowed); returns (cert, key) paths."""
        names = list(names)
        stem = stem or names[0].replace("*", "star")
        key = self.folder / f"{stem}.key"
        csr = self.folder / f"{stem}.csr"
        pem = self.folder / f"{stem}.pem"
        ext = self.folder / f"{stem}.ext"
        ip_names = [n for n in names if n.replace(".", "").isdigit() or ":" in n]
        dns_names = [n for n in names if n not in ip_names]
        alt = ",".join([f"DNS:{n}" for n in dns_names] + [f"IP:{n}" for n in ip_names])
        ext.write_text(f"subjectAltName={alt}\nbasicConstraints=critical,CA:FALSE\n"
                       "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", str(key), "-out", str(csr), "-subj", f"/CN={dns_names[0] if dns_names else names[0]}",
                 cwd=self.folder)
        self._serial += 1
        _openssl("x509", "-req", "-in", str(csr), "-CA", str(self.pem), "-CAkey", str(self.key),
                 "-set_serial", str(self._serial), "-days", "3", "-extfile", str(ext), "-out", str(pem),
                 cwd=self.folder)
        return pem, key

    def subject_hash(self):
        out = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(self.pem)],
                             check=True, capture_output=True, text=True)
        return out.stdout.strip()


SYSTEM_CERTS = Path("/etc/ssl/certs")
BUNDLE_NAME = "ca-certificates.crt"


def build_trust_folder(ca, folder):
    """A copy of /etc/ssl/certs that also trusts `ca`: the bundle file that GnuTLS
    (WebKitGTK through glib-networking) and OpenSSL (libcurl) read, plus the
    hashed link that OpenSSL's directory lookup uses."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for entry in os.scandir(SYSTEM_CERTS):
        target = folder / entry.name
        if entry.name == BUNDLE_NAME:
            continue
        if entry.is_symlink():
            os.symlink(os.readlink(entry.path), target)
        elif entry.is_file():
            target.write_bytes(Path(entry.path).read_bytes())
    bundle = (SYSTEM_CERTS / BUNDLE_NAME).read_bytes() if (SYSTEM_CERTS / BUNDLE_NAME).exists() else b""
    if bundle and not bundle.endswith(b"\n"):
        bundle += b"\n"
    (folder / BUNDLE_NAME).write_bytes(bundle + ca.pem.read_bytes())
    (folder / "velmor-test-ca.pem").write_bytes(ca.pem.read_bytes())
    index = 0
    while (folder / f"{ca.subject_hash()}.{index}").exists():
        index += 1
    os.symlink("velmor-test-ca.pem", folder / f"{ca.subject_hash()}.{index}")
    return folder
