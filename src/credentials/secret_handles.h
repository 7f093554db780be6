// Move-only owners of libsecret's own handles (GLib's are in support/glib_handles.h).
#pragma once

#include <libsecret/secret.h>

#include "support/unique_handle.h"

namespace velmora::credentials {

using SecretValuePtr = UniqueHandle<SecretValue, secret_value_unref>;
using SecretSchemaPtr = UniqueHandle<SecretSchema, secret_schema_unref>;

}  // namespace velmora::credentials
