// The per-class, per-pointer and per-list entries: each one hands its class description (built
// from cserver_classes.def) to the generic code of schema_read.cpp and schema_write.cpp.
#include "schema_detail.h"

#include <cstring>

using namespace cserver::detail;

namespace cserver {
namespace detail {

// Removes a leading "ns2__" when present, then prefixes "ns2:". For example, "ns2__Abc" becomes
// "ns2:Abc", and a name without the prefix, such as "Abc", becomes "ns2:Abc".
std::string ns2TypeName(const char *className)
{
  // sizeof counts the terminating zero, so "sizeof prefix - 1" is the 5 characters of "ns2__" that
  // are compared and skipped.
  static const char prefix[] = "ns2__";
  const char *local = std::strncmp(className, prefix, sizeof prefix - 1) == 0 ? className + sizeof prefix - 1 : className;
  return std::string("ns2:") + local;
}

// soap_get of every class: the element, then the independent elements after it
static void *getThenIndependent(struct soap *soap, void *p)
{
  // A null element result passes straight through. After a successful element, the independent
  // elements that follow it are read too, and a failure there turns the whole result into null so
  // the caller sees the runtime's error.
  if (p && soap_getindependent(soap))
    return nullptr;
  return p;
}

} // namespace detail
} // namespace cserver

// Virtual operations shared by all classes; soap_in_##cls, soap_out_##cls and soap_default
// are defined per class below.
#define CS_COMMON_VIRTUALS(cls)                                                                \
  int cls::soap_put(struct soap *s, const char *tag, const char *type) const                   \
  {                                                                                            \
    if (soap_out_##cls(s, tag ? tag : TypeOf<cls>::name(), -2, this, type))                   \
      return s->error;                                                                         \
    return soap_putindependent(s);                                                             \
  }                                                                                            \
  int cls::soap_out(struct soap *s, const char *tag, int id, const char *type) const           \
  {                                                                                            \
    return soap_out_##cls(s, tag, id, this, type);                                             \
  }                                                                                            \
  void *cls::soap_get(struct soap *s, const char *tag, const char *type)                       \
  {                                                                                            \
    return getThenIndependent(s, soap_in_##cls(s, tag, this, type));                           \
  }                                                                                            \
  void *cls::soap_in(struct soap *s, const char *tag, const char *type)                        \
  {                                                                                            \
    return soap_in_##cls(s, tag, this, type);                                                  \
  }                                                                                            \
  cls *cls::soap_alloc() const { return new (std::nothrow) cls; }                              \
  CS_DEFINE_ALLOCATOR(cls, cls)

// ---------------------------------------------------------------------------------------------
// The ns2__ classes with element members

#define CS_DESC_MEMBER(C, kind, type, name, min) Member<kind, &C::name>::desc("ns2:" #name, min),
// Expands to one class's full schema entry. It builds the member table from the class's member
// X-macro and rejects at compile time any class with more than kMaxMembers members. It packs the
// table into a ClassDesc, with "resp != 0" turning the flag into a bool. Then it defines
// soap_default, soap_serialize, soap_in_ and soap_out_, which all hand that table to the generic
// reader and writer.
#define CS_DEFINE_CLASS(cls, tid, resp, members)                                               \
  namespace {                                                                                  \
  const MemberDesc cls##_members[] = {members(CS_DESC_MEMBER, cls)};                           \
  static_assert(sizeof cls##_members / sizeof cls##_members[0] <= kMaxMembers, #cls);           \
  const ClassDesc cls##_desc = {tid, sizeof(cls), resp != 0, cls##_members,                    \
                                sizeof cls##_members / sizeof cls##_members[0],                \
                                &callDefault<cls>};                                            \
  }                                                                                            \
  void cls::soap_default(struct soap *s)                                                       \
  {                                                                                            \
    resetMembers(s, this, cls##_members, cls##_desc.count);                                    \
    this->soap = s;                                                                            \
  }                                                                                            \
  void cls::soap_serialize(struct soap *s) const                                               \
  {                                                                                            \
    markMembers(s, this, cls##_members, cls##_desc.count);                                     \
  }                                                                                            \
  cls *soap_in_##cls(struct soap *s, const char *tag, cls *a, const char *)                    \
  {                                                                                            \
    return static_cast<cls *>(readClass(s, tag, a, cls##_desc));                               \
  }                                                                                            \
  int soap_out_##cls(struct soap *s, const char *tag, int id, const cls *a, const char *type)  \
  {                                                                                            \
    return writeClass(s, tag, id, a, type, cls##_desc);                                        \
  }                                                                                            \
  CS_COMMON_VIRTUALS(cls)

// Each CSERVER_CLASSES entry (cls, tid, resp, members) produces one entry here. The header feeds
// the same list into TypeOf, so the type id written into the ClassDesc and the one TypeOf<cls>
// reports come from the same tid.
CSERVER_CLASSES(CS_DEFINE_CLASS)

// ---------------------------------------------------------------------------------------------
// ns2__PropertyType: the value is the element's text, the name its attribute

void ns2__PropertyType::soap_default(struct soap *s)
{
  // Both the element text and the name attribute are emptied, and the context is stored, just as
  // the generated classes do in soap_default.
  __item.clear();
  name.clear();
  this->soap = s;
}

// Only the text is marked, with the string type id 60. The name is written as an attribute and
// never takes part in the id table.
void ns2__PropertyType::soap_serialize(struct soap *s) const
{
  soap_embedded(s, &__item, 60);
}

// Reads the element twice over: once here, for its id and its name attribute, and once through the
// std::string reader, for its text.
ns2__PropertyType *soap_in_ns2__PropertyType(struct soap *s, const char *tag, ns2__PropertyType *a, const char *)
{
  if (soap_element_begin_in(s, tag, 1, nullptr))
    return nullptr;
  // The object is entered in the id table under 13, the id that TypeOf<ns2__PropertyType>
  // declares. When a is null, it is allocated through soap_instantiate.
  a = static_cast<ns2__PropertyType *>(enterId(s, a, 13, sizeof(ns2__PropertyType), s->type,
                                                     s->arrayType, soap_instantiate, soap_fbase));
  // A refused or failed entry is reported as a tag mismatch, so a caller that is trying several
  // possible elements can go on to the next one.
  if (!a)
  {
    s->error = SOAP_TAG_MISMATCH;
    return nullptr;
  }
  // The text is read by the string reader from the same start tag; the id is entered once.
  soap_revert(s);
  *s->id = '\0';
  // Defaults are set only when enterId has just allocated the object. A caller-supplied object
  // keeps what its caller set; Pointee::read, for instance, has already called soap_default on it.
  if (s->alloced)
    a->soap_default(s);
  // The attribute has to be converted before the text is read, because the string reader consumes
  // the element up to its end tag and the start tag's attributes are no longer at hand after that.
  if (soap_s2stdchar(s, soap_attr_value(s, "name", 1, 1), &a->name, 1, 0, -1, nullptr))
    return nullptr;
  // Given the same tag, the string reader matches the start tag that soap_revert put back, and
  // then reads the text into __item.
  if (!soap_in_std__string(s, tag, &a->__item, "ns2:PropertyType"))
    return nullptr;
  return a;
}

// soap_set_attr queues the attribute for the next start tag, so it must be set before the string
// writer opens the element. The id is passed through unchanged.
int soap_out_ns2__PropertyType(struct soap *s, const char *tag, int id, const ns2__PropertyType *a, const char *)
{
  soap_set_attr(s, "name", a->name.c_str(), 1);
  // An empty type means the string writer adds no type attribute of its own.
  return soap_out_std__string(s, tag, id, &a->__item, "");
}

CS_COMMON_VIRTUALS(ns2__PropertyType)

// ---------------------------------------------------------------------------------------------
// xsd__base64Binary and xsd__hexBinary

void xsd__base64Binary::soap_default(struct soap *)
{
  // Resets the object to empty binary data with no attachment id, type or options. The context
  // parameter is not kept.
  __ptr = nullptr;
  __size = 0;
  id = nullptr;
  type = nullptr;
  options = nullptr;
}

void xsd__base64Binary::soap_serialize(struct soap *s) const
{
  // Non-null data is registered as a possible attachment under type id 8, together with its id and
  // type. Null data is skipped entirely.
  if (__ptr)
    soap_attachment_reference(s, this, __ptr, __size, 8, id, type);
}

// Same reset as base64Binary, for the two fields this type has.
void xsd__hexBinary::soap_default(struct soap *)
{
  __ptr = nullptr;
  __size = 0;
}

void xsd__hexBinary::soap_serialize(struct soap *s) const
{
  // Non-null data is entered as an array reference under hexBinary's type id 12.
  if (__ptr)
    soap_array_reference(s, this, __ptr, __size, 12);
}

// Gives both binary types the same put/get/in/out/alloc virtuals as the ns2__ classes, forwarding
// to their soap_in_ and soap_out_ functions by name.
CS_COMMON_VIRTUALS(xsd__base64Binary)
CS_COMMON_VIRTUALS(xsd__hexBinary)

// ---------------------------------------------------------------------------------------------
// Pointers

#define CS_DEFINE_POINTER(T, name)                                                             \
  T **soap_in_PointerTo##name(struct soap *s, const char *tag, T **cell, const char *type)     \
  {                                                                                            \
    return readPointer<T>(s, tag, cell, type);                                                 \
  }                                                                                            \
  int soap_out_PointerTo##name(struct soap *s, const char *tag, int id, T *const *a,           \
                               const char *type)                                               \
  {                                                                                            \
    return writePointer<T>(s, tag, id, a, type);                                               \
  }
#define CS_DEFINE_POINTER_X(cls, ptrId) CS_DEFINE_POINTER(cls, cls)
#define CS_DEFINE_POINTER_OP(op, req, ptrId) CS_DEFINE_POINTER(req, req)
CSERVER_POINTER_CLASSES(CS_DEFINE_POINTER_X)
CSERVER_OPERATIONS(CS_DEFINE_POINTER_OP)
CS_DEFINE_POINTER(int, int)
CS_DEFINE_POINTER(time_t, time)
CS_DEFINE_POINTER(std::string, std__string)
CS_DEFINE_POINTER(unsigned char, unsignedByte)
CS_DEFINE_POINTER(struct SOAP_ENV__Code, SOAP_ENV__Code)
CS_DEFINE_POINTER(struct SOAP_ENV__Detail, SOAP_ENV__Detail)
CS_DEFINE_POINTER(struct SOAP_ENV__Reason, SOAP_ENV__Reason)

// ---------------------------------------------------------------------------------------------
// Lists

#define CS_DEFINE_LIST(L, name, reader)                                                        \
  L *soap_in_##name(struct soap *s, const char *tag, L *a, const char *type)                   \
  {                                                                                            \
    return reader(s, tag, a, type);                                                            \
  }                                                                                            \
  int soap_out_##name(struct soap *s, const char *tag, int, const L *a, const char *)          \
  {                                                                                            \
    return Ops<VEC, L>::write(s, tag, a);                                                      \
  }                                                                                            \
  CS_DEFINE_ALLOCATOR(L, name)
#define CS_DEFINE_LIST_X(cls, listId, elemId)                                                  \
  CS_DEFINE_LIST(std::vector<cls *>, std__vectorTemplateOfPointerTo##cls, readList<cls *>)
CSERVER_POINTER_LISTS(CS_DEFINE_LIST_X)
CS_DEFINE_LIST(std::vector<std::string>, std__vectorTemplateOfstd__string, readList<std::string>)
CS_DEFINE_LIST(std::vector<xsd__base64Binary>, std__vectorTemplateOfxsd__base64Binary,
               readList<xsd__base64Binary>)

// ---------------------------------------------------------------------------------------------
// Strings

CS_DEFINE_ALLOCATOR(std::string, std__string)

std::string *soap_in_std__string(struct soap *s, const char *tag, std::string *p, const char *)
{
  // Both reading and writing go through the generic string helpers with type id 60, the one
  // TypeOf<std::string> declares.
  return readString(s, tag, p, 60);
}

int soap_out_std__string(struct soap *s, const char *tag, int id, const std::string *p, const char *type)
{
  return writeString(s, tag, id, p, type, 60);
}

std::string *soap_in_ns2__VersionType(struct soap *s, const char *tag, std::string *p, const char *)
{
  // Same reader as std::string, but the id table sees type number 61, so version strings and plain
  // strings are kept apart.
  return readString(s, tag, p, 61);
}

int soap_out_ns2__VersionType(struct soap *s, const char *tag, int id, const std::string *p, const char *type)
{
  return writeString(s, tag, id, p, type, 61);
}

char **soap_in_string(struct soap *s, const char *tag, char **cell, const char *type)
{
  // Reads into a char* cell through the runtime's string reader, with the type number 4.
  return soap_instring(s, tag, cell, type, 4, 1, 0, -1, nullptr);
}

char **soap_in__QName(struct soap *s, const char *tag, char **cell, const char *type)
{
  // Same runtime reader as soap_in_string, with type number 6 and the third flag 2 in place of 1.
  return soap_instring(s, tag, cell, type, 6, 2, 0, -1, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Request wrappers: no element of their own, only the request's

#define CS_DEFINE_WRAPPER(op, req, ptrId)                                                      \
  CS_DEFINE_ALLOCATOR(struct __ns1__##op, __ns1__##op)                                         \
  void soap_serialize___ns1__##op(struct soap *s, const struct __ns1__##op *a)                 \
  {                                                                                            \
    if (!soap_reference(s, a->request, TypeOf<req>::id))                                       \
      a->request->soap_serialize(s);                                                           \
  }                                                                                            \
  int soap_put___ns1__##op(struct soap *s, const struct __ns1__##op *a, const char *,          \
                           const char *)                                                       \
  {                                                                                            \
    return writePointer<req>(s, "ns1:" #op "Request", -1, &a->request, "");                    \
  }
// For each operation, this defines an allocator, a serializer and a writer for the __ns1__
// wrapper. The serializer descends into the request only on its first sighting, because
// soap_reference reports later ones. The writer ignores its tag and type and writes only the
// request, as the element "ns1:<op>Request".
CSERVER_OPERATIONS(CS_DEFINE_WRAPPER)
