// Host stand-in for the phone's system properties. Values come from a file of
// "name=value" lines named by the environment variable KEL_PROPERTIES_FILE, or
// from the test calls below, which take precedence over the file.
#ifndef KEL_PLATFORM_PROPERTIES_SYS_PROPERTIES_H
#define KEL_PLATFORM_PROPERTIES_SYS_PROPERTIES_H

#ifdef __cplusplus
extern "C" {
#endif

// The longest value, its terminating zero included.
#define KEL_PROP_VALUE_MAX 92

// Copies the value of name (at most 91 characters and a zero) into value,
// which must hold KEL_PROP_VALUE_MAX bytes; returns its length, 0 and "" when
// the property is unset.
int __system_property_get(const char* name, char* value);

// The same lookup under a name of our own: reachable even while the phone's
// name is hidden.
int kel_props_get(const char* name, char* value);

// Sets a property for this process (value NULL removes it); 0 on success, -1
// for a null or over-long name or when the table is full.
int kel_props_set(const char* name, const char* value);

// Forgets every property set by kel_props_set.
void kel_props_clear(void);

// Non-zero: the dynamic loader no longer finds __system_property_get, as on a
// system without it.
void kel_props_hideSymbol(int hidden);

#ifdef __cplusplus
}
#endif

#endif  // KEL_PLATFORM_PROPERTIES_SYS_PROPERTIES_H
