// Who may touch a key backup and the files beside it: the pickup that holds the backup's lock.
// A pickup takes its backup's lock when it writes the backup and holds it to the end of its
// export or of its process; a copy of the program that keeps, offers, finishes or deletes what
// lies beside a backup takes that backup's lock first, and leaves alone what it cannot lock.
#include "QuenloDlg.h"

#include <applog.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The lock's range lies beyond the end of any backup: where locks are mandatory, the backup's
// own bytes stay readable through other handles (the installation reads it with one).
OVERLAPPED lockRange()
{
    OVERLAPPED range;
    std::memset(&range, 0, sizeof(range));
    range.OffsetHigh = 1;
    return range;
}

// Says once per backup, for as long as the program runs, that its disk gives no locks.
void noteNoLock(const CString &backupPath, DWORD error)
{
    static std::set<std::string> noted;
    if (noted.insert(std::string(backupPath)).second)
        logMessage("No lock for %s: the disk offers none (%d); going on as the only copy", (LPCSTR)backupPath,
                   (int)error);
}

}  // namespace

HANDLE CQuenloDlg::lockBackup(const CString &backupPath, DWORD &error)
{
    // Read access is all a lock needs; the backup may go while the handle is open.
    HANDLE file = CreateFileA(backupPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    OVERLAPPED range = lockRange();
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        const DWORD lockError = GetLastError();
        if (lockError != ERROR_NOT_SUPPORTED) {
            error = lockError;
            CloseHandle(file);
            return INVALID_HANDLE_VALUE;
        }
        // A disk that gives no locks (a network home whose lock service is down) gives none to
        // another copy either: this copy goes on as one that runs alone, and the handle counts
        // as held.
        noteNoLock(backupPath, lockError);
    }
    error = 0;
    return file;
}

void CQuenloDlg::unlockBackup(HANDLE &lock)
{
    if (lock == INVALID_HANDLE_VALUE)
        return;
    OVERLAPPED range = lockRange();
    UnlockFileEx(lock, 0, 1, 0, &range);
    CloseHandle(lock);
    lock = INVALID_HANDLE_VALUE;
}

void CQuenloDlg::releaseBackupLock()
{
    unlockBackup(m_backupLock);
}
