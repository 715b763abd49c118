// Schema classes of the certificate server and their readers, writers and type tables, on the
// gSOAP 2.8 runtime, declared from the one description in cserver_classes.def. Every class, list
// and pointer type has a fixed type id; the per-class functions below are thin entries into one
// generic reader, writer and allocator.
#ifndef CSERVER_SCHEMA_H
#define CSERVER_SCHEMA_H

#include <stdsoap2.h>

#include <ctime>
#include <string>
#include <vector>

#include "cserver_classes.def"

// The virtual operations that every class has, in slot order
#define CS_VIRTUALS(cls, tid)                                                                   \
  virtual int soap_type() const { return tid; }                                                \
  virtual void soap_default(struct soap *);                                                    \
  virtual void soap_serialize(struct soap *) const;                                            \
  virtual int soap_put(struct soap *, const char *tag, const char *type) const;                \
  virtual int soap_out(struct soap *, const char *tag, int id, const char *type) const;        \
  virtual void *soap_get(struct soap *, const char *tag, const char *type);                    \
  virtual void *soap_in(struct soap *, const char *tag, const char *type);                     \
  virtual cls *soap_alloc() const;                                                             \
  virtual ~cls() {}

// ---------------------------------------------------------------------------------------------
// Built-in XML types held as classes

class SOAP_CMAC xsd__base64Binary
{
public:
  // The decoded bytes; __size gives how many there are.
  unsigned char *__ptr = nullptr;
  int __size = 0;
  char *id = nullptr;       // attachment id, type and options: null unless sent as attachment
  char *type = nullptr;
  char *options = nullptr;

  xsd__base64Binary() = default;
  // Type id 8 is what soap_type returns, and the runtime picks the reader and writer by it.
  CS_VIRTUALS(xsd__base64Binary, 8)
};

// Binary content written as hex digits; it has the same pointer and size pair as base64Binary but
// no attachment fields.
class SOAP_CMAC xsd__hexBinary
{
public:
  unsigned char *__ptr = nullptr;
  int __size = 0;

  xsd__hexBinary() = default;
  // Type id 12.
  CS_VIRTUALS(xsd__hexBinary, 12)
};

// The schema's one simple type: a string without restriction, under its own type id (61).
typedef std::string ns2__VersionType;

// ---------------------------------------------------------------------------------------------
// The ns2__ classes

class ns2__PropertyType;
// Declares every class in CSERVER_CLASSES ahead of time, so members can point to classes that are
// defined later in the list.
#define CS_FORWARD(cls, id, resp, members) class cls;
CSERVER_CLASSES(CS_FORWARD)
#undef CS_FORWARD

// One name/value pair: the text content is the value, the attribute "name" the name.
class SOAP_CMAC ns2__PropertyType
{
public:
  // The element's text content, which is the property's value.
  std::string __item;
  // Read from and written to the attribute "name", not a child element.
  std::string name;
  // The runtime context; it is null in a default-constructed object.
  struct soap *soap = nullptr;

  ns2__PropertyType() = default;
  CS_VIRTUALS(ns2__PropertyType, 13)
};

// Each member is value-initialised: pointers start null, numbers zero, strings and vectors empty.
// The kind and min parameters are not used in the declaration.
#define CS_DECLARE_MEMBER(C, kind, type, name, min) type name{};
// For each class, expands the class's own member list with the member macro, then adds a soap
// pointer, a default constructor and the virtual operations under the class's fixed id. The resp
// parameter is not used here.
#define CS_DECLARE_CLASS(cls, id, resp, members)                                               \
  class SOAP_CMAC cls                                                                          \
  {                                                                                            \
  public:                                                                                      \
    members(CS_DECLARE_MEMBER, cls) struct soap *soap = nullptr;                               \
    cls() = default;                                                                           \
    CS_VIRTUALS(cls, id)                                                                       \
  };
// One class is declared for each entry in CSERVER_CLASSES, in list order.
CSERVER_CLASSES(CS_DECLARE_CLASS)
#undef CS_DECLARE_CLASS
#undef CS_DECLARE_MEMBER

// ---------------------------------------------------------------------------------------------
// Request wrappers: one record per operation, holding the request. Written under a tag that
// starts with "-", so that only the request element appears in the body.

#define CS_DECLARE_WRAPPER(op, req, ptrId)                                                     \
  struct __ns1__##op                                                                           \
  {                                                                                            \
    req *request = nullptr;                                                                    \
  };
CSERVER_OPERATIONS(CS_DECLARE_WRAPPER)
#undef CS_DECLARE_WRAPPER

// ---------------------------------------------------------------------------------------------
// SOAP envelope records: the received header and fault, in the SOAP 1.1 and 1.2 shapes.

struct SOAP_ENV__Header
{
};

// The SOAP 1.2 fault code; subcodes nest as a chain.
struct SOAP_ENV__Code
{
  // The code as a qualified name.
  char *SOAP_ENV__Value;
  // The next, more specific code; null ends the chain.
  struct SOAP_ENV__Code *SOAP_ENV__Subcode;
};

// Application detail of a fault, either as raw XML or as a typed object.
struct SOAP_ENV__Detail
{
  char *__any;   // content as literal XML
  // Tells how to read fault: 0 means there is no typed object, and only __any may hold content.
  int __type;    // type id of *fault, 0 when none
  // Points to an object of the type that __type names.
  void *fault;
};

// The SOAP 1.2 reason, which is the readable text of the fault.
struct SOAP_ENV__Reason
{
  char *SOAP_ENV__Text;
};

// One record holds both shapes: the first four fields are the SOAP 1.1 fault, the rest the SOAP
// 1.2 fault. Which of them get filled depends on the version received.
struct SOAP_ENV__Fault
{
  // The SOAP 1.1 fault code, as a qualified name.
  char *faultcode;
  char *faultstring;
  // The SOAP 1.1 fault actor, which is the node that raised the fault.
  char *faultactor;
  struct SOAP_ENV__Detail *detail;
  // The SOAP 1.2 counterparts of faultcode, faultstring and detail follow.
  struct SOAP_ENV__Code *SOAP_ENV__Code;
  struct SOAP_ENV__Reason *SOAP_ENV__Reason;
  // The SOAP 1.2 node and role of the faulting party.
  char *SOAP_ENV__Node;
  char *SOAP_ENV__Role;
  struct SOAP_ENV__Detail *SOAP_ENV__Detail;
};

// ---------------------------------------------------------------------------------------------
// Functions the runtime calls by name (namespaces[] is defined from namespaces.txt)

extern "C" {
// Reads the next element with any type the tables know, and reports that type's id through type.
SOAP_FMAC3 void *SOAP_FMAC4 soap_getelement(struct soap *, const char *tag, int *type);
// Writes the object at the pointer as the type with the given id.
SOAP_FMAC3 int SOAP_FMAC4 soap_putelement(struct soap *, const void *, const char *tag, int id, int type);
// Walks the object of the given type id before writing, so that shared data can be written with
// ids and references.
SOAP_FMAC3 void SOAP_FMAC4 soap_markelement(struct soap *, const void *, int type);
// Copies an object of the given type id.
SOAP_FMAC3 void *SOAP_FMAC4 soap_dupelement(struct soap *, const void *, int type);
// Deletes an object of the given type id.
SOAP_FMAC3 void SOAP_FMAC4 soap_delelement(const void *, int type);
}

// Give access to the fault subcode and the detail text of the fault last received, in either SOAP
// version.
SOAP_FMAC3 const char **SOAP_FMAC4 soap_check_faultsubcode(struct soap *);
SOAP_FMAC3 const char **SOAP_FMAC4 soap_check_faultdetail(struct soap *);

// Read and write the multi-referenced elements that sit outside the body element.
SOAP_FMAC3 int SOAP_FMAC4 soap_getindependent(struct soap *);
SOAP_FMAC3 int SOAP_FMAC4 soap_putindependent(struct soap *);
// Skips an element that no table entry matches.
SOAP_FMAC3 int SOAP_FMAC4 soap_ignore_element(struct soap *);

// ---------------------------------------------------------------------------------------------
// Type tables

SOAP_FMAC3 void *SOAP_FMAC4 soap_instantiate(struct soap *, int t, const char *type,
                                             const char *arrayType, size_t *size);
// Frees an object the runtime allocated, choosing by the type recorded in its list entry.
SOAP_FMAC3 int SOAP_FMAC4 soap_fdelete(struct soap *, struct soap_clist *);
// Copies the value at q into the container of type t (element type tt) at p, for references
// resolved after reading.
SOAP_FMAC3 void SOAP_FMAC4 soap_finsert(struct soap *, int t, int tt, void *p, size_t index,
                                        const void *q, void **x);
// Whether type id t derives from type id b.
SOAP_FMAC3 int SOAP_FMAC4 soap_fbase(int t, int b);

// Declares the allocator for T under the given name, and a soap_new_ wrapper that passes no type
// names; its default n of -1 asks for a single object rather than an array.
#define CS_ALLOCATORS(T, name)                                                                 \
  SOAP_FMAC3 T *SOAP_FMAC4 soap_instantiate_##name(struct soap *, int n, const char *type,     \
                                                   const char *arrayType, size_t *size);       \
  inline T *soap_new_##name(struct soap *soap, int n = -1)                                     \
  {                                                                                            \
    return soap_instantiate_##name(soap, n, nullptr, nullptr, nullptr);                        \
  }

// ---------------------------------------------------------------------------------------------
// Per-class entries

#define CS_CLASS_FUNCTIONS(cls)                                                                \
  CS_ALLOCATORS(cls, cls)                                                                      \
  SOAP_FMAC3 cls *SOAP_FMAC4 soap_in_##cls(struct soap *, const char *tag, cls *a,             \
                                           const char *type);                                  \
  SOAP_FMAC3 int SOAP_FMAC4 soap_out_##cls(struct soap *, const char *tag, int id,             \
                                           const cls *a, const char *type);
// Adapts a CSERVER_CLASSES entry to CS_CLASS_FUNCTIONS, ignoring every parameter except the class.
#define CS_CLASS_FUNCTIONS_X(cls, id, resp, members) CS_CLASS_FUNCTIONS(cls)
// The three hand-declared classes get the same entries as the listed ones.
CS_CLASS_FUNCTIONS(ns2__PropertyType)
CS_CLASS_FUNCTIONS(xsd__base64Binary)
CS_CLASS_FUNCTIONS(xsd__hexBinary)
CSERVER_CLASSES(CS_CLASS_FUNCTIONS_X)
#undef CS_CLASS_FUNCTIONS_X

// Pointer readers and writers
#define CS_POINTER_FUNCTIONS(T, name)                                                          \
  SOAP_FMAC3 T **SOAP_FMAC4 soap_in_PointerTo##name(struct soap *, const char *tag, T **cell, \
                                                    const char *type);                         \
  SOAP_FMAC3 int SOAP_FMAC4 soap_out_PointerTo##name(struct soap *, const char *tag, int id,   \
                                                     T *const *a, const char *type);
#define CS_POINTER_FUNCTIONS_X(cls, ptrId) CS_POINTER_FUNCTIONS(cls, cls)
#define CS_POINTER_FUNCTIONS_OP(op, req, ptrId) CS_POINTER_FUNCTIONS(req, req)
CSERVER_POINTER_CLASSES(CS_POINTER_FUNCTIONS_X)
CSERVER_OPERATIONS(CS_POINTER_FUNCTIONS_OP)
CS_POINTER_FUNCTIONS(int, int)
CS_POINTER_FUNCTIONS(time_t, time)
CS_POINTER_FUNCTIONS(std::string, std__string)
CS_POINTER_FUNCTIONS(unsigned char, unsignedByte)
CS_POINTER_FUNCTIONS(struct SOAP_ENV__Code, SOAP_ENV__Code)
CS_POINTER_FUNCTIONS(struct SOAP_ENV__Detail, SOAP_ENV__Detail)
CS_POINTER_FUNCTIONS(struct SOAP_ENV__Reason, SOAP_ENV__Reason)
#undef CS_POINTER_FUNCTIONS_X
#undef CS_POINTER_FUNCTIONS_OP

// List readers and writers
#define CS_LIST_FUNCTIONS(T, name)                                                             \
  CS_ALLOCATORS(T, name)                                                                       \
  SOAP_FMAC3 T *SOAP_FMAC4 soap_in_##name(struct soap *, const char *tag, T *a,                \
                                          const char *type);                                   \
  SOAP_FMAC3 int SOAP_FMAC4 soap_out_##name(struct soap *, const char *tag, int id,            \
                                            const T *a, const char *type);
#define CS_LIST_FUNCTIONS_X(cls, listId, elemId)                                               \
  CS_LIST_FUNCTIONS(std::vector<cls *>, std__vectorTemplateOfPointerTo##cls)
CSERVER_POINTER_LISTS(CS_LIST_FUNCTIONS_X)
CS_LIST_FUNCTIONS(std::vector<std::string>, std__vectorTemplateOfstd__string)
CS_LIST_FUNCTIONS(std::vector<xsd__base64Binary>, std__vectorTemplateOfxsd__base64Binary)
#undef CS_LIST_FUNCTIONS_X

// Strings
CS_ALLOCATORS(std::string, std__string)
SOAP_FMAC3 std::string *SOAP_FMAC4 soap_in_std__string(struct soap *, const char *tag,
                                                       std::string *s, const char *type);
// Writes an unrestricted string as an element.
SOAP_FMAC3 int SOAP_FMAC4 soap_out_std__string(struct soap *, const char *tag, int id,
                                               const std::string *s, const char *type);
// The version type is a std::string but has its own readers and writers, so it is written under
// its own type name.
SOAP_FMAC3 std::string *SOAP_FMAC4 soap_in_ns2__VersionType(struct soap *, const char *tag,
                                                            std::string *s, const char *type);
SOAP_FMAC3 int SOAP_FMAC4 soap_out_ns2__VersionType(struct soap *, const char *tag, int id,
                                                    const std::string *s, const char *type);
// Readers for plain C strings and for qualified names, which are also held as C strings; the fault
// records use these.
SOAP_FMAC3 char **SOAP_FMAC4 soap_in_string(struct soap *, const char *tag, char **cell,
                                            const char *type);
// Reads a qualified name.
SOAP_FMAC3 char **SOAP_FMAC4 soap_in__QName(struct soap *, const char *tag, char **cell,
                                            const char *type);

// Request wrappers
#define CS_WRAPPER_FUNCTIONS(op, req, ptrId)                                                   \
  CS_ALLOCATORS(struct __ns1__##op, __ns1__##op)                                               \
  SOAP_FMAC3 void SOAP_FMAC4 soap_serialize___ns1__##op(struct soap *,                         \
                                                        const struct __ns1__##op *);           \
  SOAP_FMAC3 int SOAP_FMAC4 soap_put___ns1__##op(struct soap *, const struct __ns1__##op *,    \
                                                 const char *tag, const char *type);
// Each operation gets an allocator, a walker and a writer for its wrapper; the writer is what puts
// the request element in the body.
CSERVER_OPERATIONS(CS_WRAPPER_FUNCTIONS)
#undef CS_WRAPPER_FUNCTIONS

// Envelope records
#define CS_RECORD_FUNCTIONS(rec)                                                               \
  CS_ALLOCATORS(struct rec, rec)                                                               \
  SOAP_FMAC3 struct rec *SOAP_FMAC4 soap_in_##rec(struct soap *, const char *tag,              \
                                                  struct rec *a, const char *type);
CS_RECORD_FUNCTIONS(SOAP_ENV__Header)
CS_RECORD_FUNCTIONS(SOAP_ENV__Code)
CS_RECORD_FUNCTIONS(SOAP_ENV__Detail)
CS_RECORD_FUNCTIONS(SOAP_ENV__Reason)
CS_RECORD_FUNCTIONS(SOAP_ENV__Fault)
#undef CS_RECORD_FUNCTIONS

#endif
