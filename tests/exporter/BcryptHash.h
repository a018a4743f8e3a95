#pragma once

#include <crypt.h>

#include <stdexcept>
#include <string>

// A bcrypt hash of the password, made by the system's crypt (at the lowest cost unless told).
inline std::string BcryptHash(const std::string& password, unsigned long cost = 4) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting) == nullptr)
        throw std::runtime_error("crypt_gensalt_rn failed");
    const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
    if (hash == nullptr)
        throw std::runtime_error("crypt_rn failed");
    return hash;
}
