// Per-class default attributes of objects built from a template.
#pragma once

namespace vt {

class pkcs11_object;

// Adds the defaults of the object's class for every attribute it lacks;
// nothing the object already holds is replaced. Objects of other classes are
// left alone.
void apply_class_defaults(pkcs11_object& object);

}  // namespace vt
