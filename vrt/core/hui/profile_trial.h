// One profile file tried with one candidate password after another, as
// profile import does: only the candidate being tried exists in the clear,
// and every earlier one is overwritten first.
#pragma once

#include "vrtcore_export.h"

#include <ras_profile/profile_params.h>
#include <secstore/mask_scontainer.h>

#include <string>
#include <vector>

namespace UserInterface {

// T: unsigned char for older-protocol profiles, char for newer ones.
template <typename T>
class VRTCORE_API ProfilePasswordTrial {
public:
    explicit ProfilePasswordTrial(std::vector<unsigned char> profile);
    ~ProfilePasswordTrial();
    ProfilePasswordTrial(const ProfilePasswordTrial &) = delete;
    ProfilePasswordTrial &operator=(const ProfilePasswordTrial &) = delete;

    // Decrypts the profile without its key under `candidate`, which is
    // overwritten; the system error code of the outcome (0: opened, and
    // `params` holds what it gave).
    int operator()(std::string &candidate);

    v4proto::profile::ProfileAdaptParams<T> params;
    // The password of the last trial (the one that opened the profile once
    // the call returned 0).
    const V4SecContainer &lastPassword() const { return password; }

private:
    std::vector<unsigned char> profile;
    V4SecContainer password;
};

extern template class VRTCORE_API ProfilePasswordTrial<unsigned char>;
extern template class VRTCORE_API ProfilePasswordTrial<char>;

} // namespace UserInterface
