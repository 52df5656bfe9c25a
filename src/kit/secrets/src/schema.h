// The libsecret schema of this program's items: the service and the account as attributes.
#pragma once

#include <libsecret/secret.h>

namespace tessary_secrets::system {

const SecretSchema* item_schema();

}  // namespace tessary_secrets::system
