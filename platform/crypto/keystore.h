// The software provider's key store: one file per container under <prefix>/keys/rsa.
#pragma once

#include "internal.h"

namespace wincrypt {

namespace keystore {

// The folder holding the container files (created 0700 on demand).
std::string folder();
// 0 when `name` may name a container, else NTE_BAD_KEYSET_PARAM.
HRESULT checkName(const std::string &name);
// The name an empty container name stands for.
std::string defaultName();
bool exists(const std::string &name);
// Creates an empty container; NTE_EXISTS when one of that name exists.
HRESULT create(const std::string &name);
// NTE_BAD_KEYSET when there is none.
HRESULT remove(const std::string &name);
// Reads the keys of a container; NTE_BAD_KEYSET when it is missing or unreadable,
// NTE_KEYSET_ENTRY_BAD when it is damaged, NTE_BAD_KEY when a key's parts do not belong together.
HRESULT load(const std::string &name, std::vector<StoredKey> &keys);
// Identity of the container file as it is now (changes with every write); empty if missing.
std::string stamp(const std::string &name);
// Stores (or replaces) one key of an existing container; `keys` gets the container's keys as
// written and `stamp` the identity of the file that holds them.
HRESULT store(const std::string &name, const StoredKey &key, std::vector<StoredKey> &keys,
              std::string &stamp);
// The names of all containers.
std::vector<std::string> list();

}  // namespace keystore
}  // namespace wincrypt
