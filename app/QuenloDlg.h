// The main dialog: the reference number and pickup password, the pickup itself, and the state of
// one pickup (provider and key handles, request buffers, key backup, issued certificate).
#pragma once

#include <afxwin.h>
#include <wincrypt.h>

#include "Configuration.h"
#include "ManualDlg.h"
#include "Pkcs11Token.h"

#include <string>
#include <vector>

// The version element of every enrol request.
extern std::string g_requestVersion;
// Descriptions of the token slots, filled by the card mode.
extern std::vector<std::string> g_slotDescriptions;

class CQuenloDlg : public CDialog
{
public:
    explicit CQuenloDlg(CWnd *pParent = NULL);
    virtual ~CQuenloDlg();

    // -- the pickup's shared operations --------------------------------------------------------
    // Releases the provider context of an unfinished pickup (software road only).
    void releaseContext();
    // `count` bytes as upper-case hex digits, high nibble first, NUL-terminated; `out` holds
    // 2 * count + 1 characters.
    static void toHexUpper(DWORD count, const BYTE *bytes, char *out);
    // A string-table text; empty when the table lacks the number.
    static CString loadString(UINT id);
    // The encodings every certificate and request call of the program names.
    static const DWORD kCertificateEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

    // -- key backup ----------------------------------------------------------------------------
    // Asks for the pass phrase and writes the encrypted private-key backup; sets m_passPhrase
    // (empty when the user cancelled) and m_backupPath.
    void backupPrivateKey();
    // 3DES from SHA-1 over 150 repetitions of `password`; direction 1 encrypts, any other value
    // decrypts. 0 on success (*output replaced by a new[] buffer of *outputLength bytes), else
    // the error code of the failed encryption or decryption with the outputs untouched.
    int cryptWithPassword(CString password, BYTE *input, DWORD inputLength, BYTE **output,
                          DWORD *outputLength, int direction);
    // The user's application-data folder without a trailing backslash; "C:\Temp" when unknown.
    CString appDataFolder();
    // The folder of the key backups and of the certificate files that belong to them, without a
    // trailing backslash.
    CString backupFolder();
    // The file name of the backup of the key whose public-key blob this is ("<40 hex>.bin"):
    // the SHA-1 of the blob with the key-exchange algorithm in its header, the form a
    // certificate's public key decodes to, so that the name depends on the key alone. Hashed in
    // `provider`. NULL when named, else the failed step ("CryptHashData") with its error.
    static const char *keyBackupName(HCRYPTPROV provider, const BYTE *publicBlob, DWORD size, CString &name,
                                     DWORD &error);
    // The certificate's public key as a public-key blob (the form keyBackupName takes). 0 when
    // decoded; NTE_BAD_ALGID for a key marked otherwise than rsaEncryption; else the error of
    // the decoding.
    static DWORD certificateKeyBlob(PCCERT_CONTEXT certificate, std::vector<BYTE> &blob);

    // -- installation and export ---------------------------------------------------------------
    // Loads the certificate file, makes a second container and imports the backed-up key into
    // it. 0 when installed, -1 when the pickup ends (a message has been shown).
    int installCertificate(CString certPath);
    // Writes certificate and key as a PKCS#12 file at a path the user chooses, then removes the
    // temporary certificate file, the backup and the second container. 0 when written, -1 when
    // the export file could not be created.
    int exportPfx(CString certPath);
    // The file dialog for the export path; empty when cancelled or an existing file was chosen.
    CString askPfxPath(CString defaultName);
    // Frees the request buffers, destroys the key and releases the provider context.
    void releaseCryptoState();

    // -- the issued certificate on disk, and pickups interrupted after issuance ---------------
    // A pickup's key backup and certificate file are its own while it runs: it holds its
    // backup's lock (m_backupLock) from the backup's write to the end of its export or of its
    // process, and no other copy of the program moves, offers or deletes the files of a backup
    // that is locked. Opens the backup at `backupPath` and takes its lock without waiting: the
    // handle that holds it, or INVALID_HANDLE_VALUE with `error` (ERROR_LOCK_VIOLATION: a pickup
    // of another copy holds it; ERROR_FILE_NOT_FOUND: there is no such backup). On a disk that
    // gives no locks the handle counts as held, and the log says so once per backup.
    static HANDLE lockBackup(const CString &backupPath, DWORD &error);
    // Gives up the lock that `lock` holds, if any, and closes it.
    static void unlockBackup(HANDLE &lock);
    // Gives up the lock of m_backupLock, if any.
    void releaseBackupLock();
    // Right after the key backup, before the call: the file that will hold the certificate
    // ("<40 hex>.new" beside the backup) with room for any certificate, allocated on the disk,
    // flushed with the backup and their folder. A failure is as fatal as a backup that cannot
    // be written. Reservations that no certificate filled, of pickups no longer running, go.
    void reserveCertificateSpace();
    // The reservation of this pickup's certificate; empty without a backup.
    CString reservationPath();
    // A reservation left by another pickup, unless that pickup still runs in another copy: one
    // that no certificate filled goes; one that holds one whole certificate (its pickup ended
    // between the write and the naming) is cut to it and kept beside its backup as
    // "<40 hex>.cer", to be offered as any kept pickup is. One that holds anything else (a
    // certificate a full disk cut short, a text) stays as it is, and the log says what it holds.
    void settleReservation(const CString &path);
    // Writes the certificate into the reservation and gives it its name, flushed to the disk
    // with its folder; while that fails, logs the failed step and asks the user to free space
    // and try again. `path` is the name wanted; with `keepEarlier` it is tempCert.cer, and a
    // certificate an interrupted pickup left there is first kept beside its backup. When that
    // name cannot be had (another copy's live pickup holds it, or what is there cannot be kept)
    // the certificate goes to its own name beside its backup, and `path` says so. false when
    // the user gave up: the bytes have gone to handOverUnsavedCertificate instead.
    bool saveCertificate(CString &path, const BYTE *data, DWORD size, bool keepEarlier);
    // A certificate that could not be saved to `path`: its base64 goes to the log, flushed to
    // the disk, and to the standard error; when the log cannot take it, the user is shown the
    // text to copy, with the advice to keep it and to call support. With `named` the certificate
    // is in `path` and only its name may not have reached the disk: the log says so, and it is
    // shown to no one.
    void handOverUnsavedCertificate(const CString &path, const BYTE *data, DWORD size, bool named = false);
    // The key backup that the certificate in `certPath` belongs to ("<folder>\<40 hex>.bin",
    // named by the certificate's public key as the backup is) when that backup exists; else
    // empty. `lookupError`, when given, is 0 when the empty answer is certain (no file, no
    // certificate, or its backup is not there), else the error of the step that failed;
    // NTE_BAD_ALGID for a certificate whose key is marked for another algorithm than
    // rsaEncryption, which no backup of ours names, but which is no certain loss either.
    CString backupOfCertificate(const CString &certPath, DWORD *lookupError = NULL);
    // Moves the certificate at `certPath` beside its backup ("<40 hex>.cer") when that backup
    // still exists and no running pickup holds it, so that no later pickup overwrites it; a
    // copy already kept there with the same bytes makes this one go. Empty when done or when
    // there was nothing to keep, else the log text of why it stays.
    CString keepInterruptedCertificate(const CString &certPath);
    // Whether the backup folder holds a certificate file, a reservation or a file taken aside
    // (asideOf): one listing of it, so that a start with nothing kept costs no more.
    bool certificatesKept();
    // Offers to finish each pickup that was interrupted after the certificate had been issued:
    // a kept certificate beside the backup of its key.
    void finishInterruptedPickups();
    // Asks once; Yes runs the pass phrase, the installation and the export for that pair.
    void finishInterruptedPickup(const CString &certPath, const CString &backupPath);

    // -- the pickup ----------------------------------------------------------------------------
    // The input check of a pickup: 0 when it may go on, 1 after a message has been shown.
    int validateInput();
    // The card road's steps of a pickup (the card flag on): the token's start before the input
    // check, the token provider's context, and the certificate written to the card.
    void startCardPickup();
    void acquireTokenContext();
    void installOnCard(DWORD certificateSize);
    // The middleware's install folder from the registry; empty when it cannot be found.
    std::string personalInstallDir();

    // -- state of the main window and of one pickup (in this order) ----------------------------
    CString m_reference;
    CString m_password;
    HICON m_hIcon;
    CManualDlg m_manualDlg;
    CString m_referenceSent;
    HCRYPTPROV m_hProv;
    CString m_containerName;
    HCRYPTKEY m_hKey;
    BYTE *m_subjectBlob;
    DWORD m_subjectBlobSize;
    CERT_REQUEST_INFO m_requestInfo;
    CERT_PUBLIC_KEY_INFO *m_publicKeyInfo;
    BYTE *m_signedRequest;
    DWORD m_signedRequestSize;
    BYTE *m_certPublicKey;
    HCERTSTORE m_hCertStore;
    HANDLE m_hCertMapping;
    const void *m_certView;
    HANDLE m_hCertFile;
    PCCERT_CONTEXT m_certContext;
    DWORD m_certPublicKeySize;
    CString m_backupPath;
    BYTE *m_certificate;
    CString m_passPhrase;
    CConfiguration m_configuration;
    // Set once the server has issued the certificate (and by the installation): from then on the
    // key backup is the only copy of the issued certificate's key, and no ending deletes it
    // before the PKCS#12 file has been written.
    bool m_certificateReceived;
    // Set by the installation when the backup did not decrypt (message 114): a wrong pass
    // phrase, which the user may enter again.
    bool m_passPhraseRefused;
    // The handle that holds the lock of the key backup of the pickup under way (lockBackup);
    // INVALID_HANDLE_VALUE when none.
    HANDLE m_backupLock;

protected:
    virtual void DoDataExchange(CDataExchange *pDX);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnBnClickedManual();
    afx_msg void OnBnClickedSettings();
    afx_msg void OnEnChangeReference();
    // Posted by OnInitDialog: runs once the dialog is on the screen.
    afx_msg LRESULT OnShown(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    CFont m_editFont;   // the two edits' font, kept for the dialog's life

public:
    // The card mode's token object; the dialog's last member.
    CPkcs11Token m_token;
};
