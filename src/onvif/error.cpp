/*
 * A plain error, neither refusal nor wrapped, carrying g_strerror's text.
 */
#include "onvif/error.h"

#include <glib.h>

namespace ostrivo::onvif {

OnvifError OnvifError::from_errno(int error_number) { return OnvifError(g_strerror(error_number)); }

} // namespace ostrivo::onvif
