#pragma once

class QLockFile;

// Single-instance guard: a lock file in the per-user application data directory,
// held from a successful check() until the object is destroyed.
class SingleApplication
{
public:
    SingleApplication() = default;
    ~SingleApplication();
    SingleApplication(const SingleApplication &) = delete;
    SingleApplication &operator=(const SingleApplication &) = delete;

    // True when this process holds the lock. A repeated call reports the state of the
    // lock already taken instead of opening a second one.
    bool check();

private:
    QLockFile *lockFile = nullptr;
};
