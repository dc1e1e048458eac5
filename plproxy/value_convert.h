/* Picture and coordinate value conversions, part of the plugin communication
 * library (included by PyxPlugin_com.h). */
#ifndef PLPROXY_VALUE_CONVERT_H
#define PLPROXY_VALUE_CONVERT_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* PLPROXY_VALUE_CONVERT_H */
