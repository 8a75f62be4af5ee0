// quillmark-batch --sign: each Windows program made is signed in place through osslsigncode (Authenticode).
#pragma once

#include <QString>
#include <string>

namespace qm::cli {

struct SignOptions {
    QString tool;      // osslsigncode, absolute
    QString pkcs12;    // the certificate and key, absolute
    QString passFile;  // the PKCS#12 password in a file (osslsigncode -readpass), absolute; empty: none
    QString timestamp; // an http:// or https:// RFC 3161 server; empty: no timestamp
};

// The run log's lines about signing.
inline const QString kSigned = QStringLiteral("　署名しました");
inline const QString kNotSignable =
    QStringLiteral("　Windows の 32 ビットプログラムではないため署名しませんでした");
inline const QString kSignFailed = QStringLiteral("　署名できなかったため、作ったプログラムを削除しました: ");

// Whether a file is a PE program (MZ header pointing at a PE signature): the kinds a signature can go in.
bool isPeProgram(const std::string& hostPath);

// Signs the program at hostPath: osslsigncode writes a signed copy beside it, which then replaces it. On
// failure the program and the copy are removed, and the reason is returned (empty on success). The password
// reaches osslsigncode through its file only, never through a command line.
QString signProgram(const SignOptions& options, const std::string& hostPath);

} // namespace qm::cli
