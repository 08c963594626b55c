#include "OrvekNative/Shell/AppIdentity.h"

namespace orvek {

AppIdentity AppIdentity::from(const platform::Bundle& bundle)
{
    AppIdentity identity;
    identity.profile = bundle.string("OrvekProfile").value_or("packaged");
    return identity;
}

} // namespace orvek
