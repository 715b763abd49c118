// Shared machinery behind the schema entries: type traits, member descriptions, and the one
// generic reader, writer and allocator that every class, pointer and list goes through.
#ifndef CSERVER_SCHEMA_DETAIL_H
#define CSERVER_SCHEMA_DETAIL_H

#include "cserver_schema.h"

#include <cstddef>
#include <new>
#include <type_traits>

namespace cserver {
namespace detail {

// ---------------------------------------------------------------------------------------------
// Type ids and XML type names

template <class T> struct TypeOf; // id, name(); classes also set isClass

// Each specialization gives the id-table type number and the name used as the XML type. The same
// numbers are also written out literally in the Pointee, ListElement and Ops specializations and
// in schema_classes.cpp, so a change here must be made there too.
template <> struct TypeOf<int> { static constexpr int id = 1; static const char *name() { return "xsd:int"; } };
template <> struct TypeOf<unsigned char> { static constexpr int id = 10; static const char *name() { return "xsd:unsignedByte"; } };
template <> struct TypeOf<time_t> { static constexpr int id = 66; static const char *name() { return "xsd:dateTime"; } };
template <> struct TypeOf<std::string> { static constexpr int id = 60; static const char *name() { return "xsd:string"; } };
// A declared isClass marks the types that have virtual soap_* methods; IsClass tests only whether
// the member is present, not its value.
template <> struct TypeOf<xsd__base64Binary> { static constexpr int id = 8; static constexpr bool isClass = true; static const char *name() { return "xsd:base64Binary"; } };
template <> struct TypeOf<xsd__hexBinary> { static constexpr int id = 12; static constexpr bool isClass = true; static const char *name() { return "xsd:hexBinary"; } };
// The envelope types get an id and a name but no isClass, so IsClass is false for them.
template <> struct TypeOf<SOAP_ENV__Header> { static constexpr int id = 160; static const char *name() { return "SOAP-ENV:Header"; } };
template <> struct TypeOf<SOAP_ENV__Code> { static constexpr int id = 161; static const char *name() { return "SOAP-ENV:Code"; } };
template <> struct TypeOf<SOAP_ENV__Detail> { static constexpr int id = 163; static const char *name() { return "SOAP-ENV:Detail"; } };
template <> struct TypeOf<SOAP_ENV__Reason> { static constexpr int id = 166; static const char *name() { return "SOAP-ENV:Reason"; } };
template <> struct TypeOf<SOAP_ENV__Fault> { static constexpr int id = 167; static const char *name() { return "SOAP-ENV:Fault"; } };
// Lists carry no name; elem is the type number of their elements, here 60 for strings and 8 for
// base64 data.
template <> struct TypeOf<std::vector<std::string>> { static constexpr int id = 69; static constexpr int elem = 60; };
template <> struct TypeOf<std::vector<xsd__base64Binary>> { static constexpr int id = 87; static constexpr int elem = 8; };

// "ns2:" followed by the class name without its "ns2__"
std::string ns2TypeName(const char *className);

// name() builds the string once, on first use, as a function-local static, so the returned c_str()
// stays valid for the rest of the program. For example, ns2__Abc would report "ns2:Abc".
#define CS_TYPEOF_CLASS(cls, tid)                                                              \
  template <> struct TypeOf<cls>                                                               \
  {                                                                                            \
    static constexpr int id = tid;                                                             \
    static constexpr bool isClass = true;                                                      \
    static const char *name()                                                                  \
    {                                                                                          \
      static const std::string n = ns2TypeName(#cls);                                          \
      return n.c_str();                                                                        \
    }                                                                                          \
  };
// Drops resp and members, so that the CSERVER_CLASSES list used by CS_DEFINE_CLASS can also feed
// this macro.
#define CS_TYPEOF_CLASS_X(cls, tid, resp, members) CS_TYPEOF_CLASS(cls, tid)
// ns2__PropertyType is written out by hand in schema_classes.cpp and so cannot appear in
// CSERVER_CLASSES without a second definition. Its id, 13, is therefore given here directly.
CS_TYPEOF_CLASS(ns2__PropertyType, 13)
CSERVER_CLASSES(CS_TYPEOF_CLASS_X)
#undef CS_TYPEOF_CLASS_X
#undef CS_TYPEOF_CLASS

#define CS_TYPEOF_LIST(cls, listId, elemId)                                                    \
  template <> struct TypeOf<std::vector<cls *>>                                                \
  {                                                                                            \
    static constexpr int id = listId;                                                          \
    static constexpr int elem = elemId;                                                        \
  };
CSERVER_POINTER_LISTS(CS_TYPEOF_LIST)
#undef CS_TYPEOF_LIST

#define CS_TYPEOF_WRAPPER(op, req, ptrId)                                                      \
  template <> struct TypeOf<__ns1__##op> { static constexpr int id = ptrId + 3; };
CSERVER_OPERATIONS(CS_TYPEOF_WRAPPER)
#undef CS_TYPEOF_WRAPPER

template <class T, class = void> struct IsClass : std::false_type {};
// True whenever TypeOf<T> declares any member named isClass, whatever its value.
template <class T> struct IsClass<T, std::void_t<decltype(TypeOf<T>::isClass)>> : std::true_type {};

// The context back-pointer, which only the ns2__ classes have
template <class T, class = void> struct HasContext : std::false_type {};
// Detects a data member named soap; types without one fall back to the false primary template.
template <class T> struct HasContext<T, std::void_t<decltype(std::declval<T &>().soap)>> : std::true_type {};

// Stores the context only in types that have the back-pointer. The casts to void keep other
// instantiations free of unused-parameter warnings.
template <class T> inline void setContext(T *p, struct soap *soap)
{
  if constexpr (HasContext<T>::value)
    p->soap = soap;
  else
  {
    (void)p;
    (void)soap;
  }
}

// ---------------------------------------------------------------------------------------------
// Allocation in a context

template <class T>
T *instantiate(struct soap *soap, int t, int n, size_t *size)
{
  // soap_link records the allocation under type t and count n, so that the context can later free
  // it through soap_fdelete.
  struct soap_clist *cp = soap_link(soap, t, n, soap_fdelete);
  // A missing list entry is fatal only when there is a context and n is not
  // SOAP_NO_LINK_TO_DELETE. Without a context, the object is still made, just not linked.
  if (!cp && soap && n != SOAP_NO_LINK_TO_DELETE)
    return nullptr;
  T *p;
  // A negative n means one object; otherwise an array of n. Both forms use "()" so scalars start
  // at zero, and nothrow makes failure a null result instead of an exception.
  if (n < 0)
  {
    p = new (std::nothrow) T();
    if (p)
      setContext(p, soap);
    if (size)
      *size = sizeof(T);
  }
  else
  {
    p = new (std::nothrow) T[n]();
    if (p)
      for (int i = 0; i < n; ++i)
        setContext(p + i, soap);
    // The count is cast to size_t before multiplying, so a large n does not overflow in int. For
    // example, n = 3 with sizeof(T) = 40 reports 120.
    if (size)
      *size = static_cast<size_t>(n) * sizeof(T);
  }
  // A failed allocation sets SOAP_EOM, but only when there is a context to carry the error.
  if (!p)
  {
    if (soap)
      soap->error = SOAP_EOM;
    return nullptr;
  }
  // The object is linked into the context's list only after it exists, so that list never holds a
  // pointer to an object that failed to allocate.
  if (cp)
    cp->ptr = static_cast<void *>(p);
  return p;
}

// soap_instantiate_<name> of every type that the context makes
#define CS_DEFINE_ALLOCATOR(T, name)                                                           \
  T *soap_instantiate_##name(struct soap *s, int n, const char *, const char *, size_t *size)  \
  {                                                                                            \
    return cserver::detail::instantiate<T>(s, cserver::detail::TypeOf<T>::id, n, size);        \
  }

// ---------------------------------------------------------------------------------------------
// Member descriptions

enum Kind { STR, VER, INT, TIME, HEX, PTR, NIL, VEC };

struct MemberDesc
{
  const char *tag;     // qualified element name
  bool list;           // repeated member: no read-once counter
  unsigned char min;   // 1: required (at least one element for lists) in strict mode
  // obj is the whole owning object. Member<K,P> reaches the field through its pointer-to-member.
  // read returns false on failure; write returns the runtime's error code, with 0 meaning success.
  bool (*read)(struct soap *, const char *tag, void *obj);
  int (*write)(struct soap *, const char *tag, const void *obj);
  void (*mark)(struct soap *, const void *obj);
  void (*reset)(struct soap *, void *obj);
  size_t (*count)(const void *obj); // lists only
  bool atEnd = false;  // also tried when the previous member found the end tag (texts and the
                       // wildcard of the envelope records, which need no start tag of their own)
};

// The most members a class may have (the readers keep one read-once counter per member)
constexpr size_t kMaxMembers = 16;

// Everything readClass and writeClass need to handle one class without knowing its C++ type;
// CS_DEFINE_CLASS builds one of these for each class.
struct ClassDesc
{
  int id;
  // sizeof the class, as filled in by CS_DEFINE_CLASS.
  size_t size;
  bool response;
  const MemberDesc *members;
  size_t count;
  void (*defaults)(struct soap *, void *); // the class's virtual soap_default
};

// Turns the void* back into T* so that the class's own virtual soap_default runs; this lets
// ClassDesc hold a plain function pointer.
template <class T> void callDefault(struct soap *soap, void *p) { static_cast<T *>(p)->soap_default(soap); }

// Generic bodies (schema_read.cpp, schema_write.cpp)
void *readClass(struct soap *, const char *tag, void *a, const ClassDesc &);
// Writes the element named tag for object a, using desc's member table.
int writeClass(struct soap *, const char *tag, int id, const void *a, const char *type, const ClassDesc &);
// Marks the members of a for the id table; resetMembers returns them to their defaults.
void markMembers(struct soap *, const void *a, const MemberDesc *, size_t);
void resetMembers(struct soap *, void *a, const MemberDesc *, size_t);
// The member loop shared by the class and envelope record readers; `once` holds one read-once
// counter per member. Returns 0 when the end tag of the element comes next.
int readMembers(struct soap *, void *obj, const MemberDesc *, size_t, unsigned char *once, bool checkResult);

// Generic string element reader and writer; t is the type number entered in the id table, for
// example 60 or 61.
std::string *readString(struct soap *, const char *tag, std::string *s, int t);
int writeString(struct soap *, const char *tag, int id, const std::string *s, const char *type, int t);

// ---------------------------------------------------------------------------------------------
// The id table. When the runtime refuses an id it copies the id into its own context buffers, so
// it is never handed those buffers themselves: these take a copy of the element's id or href.
// (Out of line, so that the copy does not stay on the stack of the recursive readers.)

void *enterId(struct soap *, void *p, int t, size_t n, const char *type, const char *arrayType,
              void *(*finstantiate)(struct soap *, int, const char *, const char *, size_t *),
              int (*fbase)(int, int));
// Records that slot i of container p is still waiting for the object with id ref.
void *forwardRef(struct soap *, const char *ref, void *p, size_t i, int t, int tt, size_t n, unsigned int k,
                 int (*fbase)(int, int));
// Resolves the current element's href into *p, or leaves the request pending until the object
// arrives.
void *lookupRef(struct soap *, void **p, int t, size_t n, int (*fbase)(int, int));

// ---------------------------------------------------------------------------------------------
// Pointees: how the object behind a pointer is made, read, written and marked

template <class T, class = void> struct Pointee
{
  // schema classes
  static T *read(struct soap *soap, const char *tag, const char *)
  {
    // Generic case, for schema classes. A single object is made and linked under T's id. Its
    // defaults are set before soap_in, so members missing from the input keep defined values. The
    // type argument is not used.
    T *p = instantiate<T>(soap, TypeOf<T>::id, -1, nullptr);
    if (!p)
      return nullptr;
    p->soap_default(soap);
    if (!p->soap_in(soap, tag, nullptr))
      return nullptr;
    return p;
  }
  static int write(struct soap *soap, const char *tag, int id, const T *p, const char *type)
  {
    // The caller's type name is forwarded only when soap_type() equals T's id, meaning the object
    // is exactly a T; otherwise null is passed.
    return p->soap_out(soap, tag, id, p->soap_type() == TypeOf<T>::id ? type : nullptr);
  }
  static void mark(struct soap *soap, const T *p)
  {
    // soap_reference returns zero the first time an object is seen, so the object's own members
    // are marked only once even when several pointers share it.
    if (!soap_reference(soap, p, TypeOf<T>::id))
      p->soap_serialize(soap);
  }
  // Chooses whether readPointer passes soap_fbase to lookupRef.
  static constexpr bool isClass = true;
};

// Scalar pointees are allocated by the runtime readers, which are given a null target. Marking
// registers only the target, since there is nothing beneath it.
template <> struct Pointee<int>
{
  static int *read(struct soap *soap, const char *tag, const char *type) { return soap_inint(soap, tag, nullptr, type, 1); }
  static int write(struct soap *soap, const char *tag, int id, const int *p, const char *type) { return soap_outint(soap, tag, id, p, type, 1); }
  static void mark(struct soap *soap, const int *p) { soap_reference(soap, p, 1); }
  static constexpr bool isClass = false;
};
template <> struct Pointee<time_t>
{
  static time_t *read(struct soap *soap, const char *tag, const char *type) { return soap_indateTime(soap, tag, nullptr, type, 66); }
  static int write(struct soap *soap, const char *tag, int id, const time_t *p, const char *type) { return soap_outdateTime(soap, tag, id, p, type, 66); }
  static void mark(struct soap *soap, const time_t *p) { soap_reference(soap, p, 66); }
  static constexpr bool isClass = false;
};
template <> struct Pointee<unsigned char>
{
  static unsigned char *read(struct soap *soap, const char *tag, const char *type) { return soap_inunsignedByte(soap, tag, nullptr, type, 10); }
  static int write(struct soap *soap, const char *tag, int id, const unsigned char *p, const char *type) { return soap_outunsignedByte(soap, tag, id, p, type, 10); }
  static void mark(struct soap *soap, const unsigned char *p) { soap_reference(soap, p, 10); }
  static constexpr bool isClass = false;
};
// Reads and writes through the std::string functions in schema_classes.cpp; marking uses type id
// 60.
template <> struct Pointee<std::string>
{
  static std::string *read(struct soap *soap, const char *tag, const char *type) { return soap_in_std__string(soap, tag, nullptr, type); }
  static int write(struct soap *soap, const char *tag, int id, const std::string *p, const char *type) { return soap_out_std__string(soap, tag, id, p, type); }
  static void mark(struct soap *soap, const std::string *p) { soap_reference(soap, p, 60); }
  static constexpr bool isClass = false;
};

// Envelope records (written only when this side sends a fault)
int writeRecord(struct soap *, const char *tag, int id, const SOAP_ENV__Code *);
// Overloads for each record type; RecordPointee::write picks the right one by pointer type.
int writeRecord(struct soap *, const char *tag, int id, const SOAP_ENV__Detail *);
int writeRecord(struct soap *, const char *tag, int id, const SOAP_ENV__Reason *);

// read is declared but not defined in this header. write goes through the writeRecord overloads,
// and mark only registers the record with no descent.
template <class R> struct RecordPointee
{
  static R *read(struct soap *soap, const char *tag, const char *type);
  static int write(struct soap *soap, const char *tag, int id, const R *p, const char *) { return writeRecord(soap, tag, id, p); }
  static void mark(struct soap *soap, const R *p) { soap_reference(soap, p, TypeOf<R>::id); }
  static constexpr bool isClass = false;
};
// These let readPointer, writePointer and markPointer take envelope record pointers like any other
// pointee.
template <> struct Pointee<SOAP_ENV__Code> : RecordPointee<SOAP_ENV__Code> {};
template <> struct Pointee<SOAP_ENV__Detail> : RecordPointee<SOAP_ENV__Detail> {};
template <> struct Pointee<SOAP_ENV__Reason> : RecordPointee<SOAP_ENV__Reason> {};

// Pointer reader: nil leaves the pointer empty, a reference waits for its object.
template <class T>
T **readPointer(struct soap *soap, const char *tag, T **cell, const char *type)
{
  // If no matching start tag is found, null is returned and the runtime's error is left as it is.
  if (soap_element_begin_in(soap, tag, 1, nullptr))
    return nullptr;
  // When the caller passes no cell, one is allocated from the context to hold the pointer.
  if (!cell && !(cell = static_cast<T **>(soap_malloc(soap, sizeof(T *)))))
    return nullptr;
  *cell = nullptr;
  // An element that is neither nil nor a local "#..." reference holds its object inline.
  // soap_revert lets the pointee's reader match the same start tag again.
  if (!soap->null && *soap->href != '#')
  {
    soap_revert(soap);
    if (!(*cell = Pointee<T>::read(soap, tag, type)))
      return nullptr;
    return cell;
  }
  // Nil and "#" reference elements are handled here: the cell stays null, or it is filled now or
  // later from the id table. Only classes pass soap_fbase, the runtime's base-type relation.
  cell = static_cast<T **>(lookupRef(soap, reinterpret_cast<void **>(cell), TypeOf<T>::id, sizeof(T),
                                     Pointee<T>::isClass ? soap_fbase : nullptr));
  // An element that has a body still needs its end tag consumed; an empty element such as <x/> has
  // already ended.
  if (soap->body && soap_element_end_in(soap, tag))
    return nullptr;
  return cell;
}

template <class T>
int writePointer(struct soap *soap, const char *tag, int id, T *const *p, const char *type)
{
  // A negative result means nothing more is written for this element: the runtime has written its
  // own form for it (a nil or a reference), or it has failed. soap->error tells which.
  id = soap_element_id(soap, tag, id, *p, nullptr, 0, type, TypeOf<T>::id, nullptr);
  if (id < 0)
    return soap->error;
  return Pointee<T>::write(soap, tag, id, *p, type);
}

// A null pointer is still passed to soap_reference, so there is never a descent into a missing
// object.
template <class T> void markPointer(struct soap *soap, T *const *p)
{
  if (*p)
    Pointee<T>::mark(soap, *p);
  else
    soap_reference(soap, *p, TypeOf<T>::id); // null: nothing entered
}

// ---------------------------------------------------------------------------------------------
// Lists

// How one list element is read: class pointers through the pointer reader, strings and base64
// data as values (whose moves within the list the id table is told about).
template <class E> struct ListElement;
// Pointer elements go through readPointer so that nil and href work for them. byValue is false
// because the pointee never moves when the vector grows.
template <class T> struct ListElement<T *>
{
  static constexpr bool byValue = false;
  static constexpr int id = TypeOf<T>::id;
  static constexpr size_t size = sizeof(T);
  static bool read(struct soap *soap, const char *tag, T **p, const char *type) { return readPointer<T>(soap, tag, p, type) != nullptr; }
};
// Strings and base64 data are stored in the vector itself, so their addresses change as it grows,
// and byValue tells readList to report those moves.
template <> struct ListElement<std::string>
{
  static constexpr bool byValue = true;
  static constexpr int id = 60;
  static constexpr size_t size = sizeof(std::string);
  static bool read(struct soap *soap, const char *tag, std::string *p, const char *type) { return soap_in_std__string(soap, tag, p, type) != nullptr; }
};
template <> struct ListElement<xsd__base64Binary>
{
  static constexpr bool byValue = true;
  static constexpr int id = 8;
  static constexpr size_t size = sizeof(xsd__base64Binary);
  static bool read(struct soap *soap, const char *tag, xsd__base64Binary *p, const char *type) { return soap_in_xsd__base64Binary(soap, tag, p, type) != nullptr; }
};

// Appends the run of elements named `tag` (one element for no tag or a "-" tag), bounded by the
// context's maxoccurs.
template <class E>
std::vector<E> *readList(struct soap *soap, const char *tag, std::vector<E> *a, const char *type)
{
  using L = std::vector<E>;
  using X = ListElement<E>;
  // any records whether at least one element was read, so that running into a different tag can be
  // told apart from failure.
  bool any = false;
  // With a tag such as "ns2:item", the loop keeps reading while the next element has that name. A
  // null tag or a "-" tag reads exactly one element.
  const bool tagged = tag && *tag != '-';
  for (;;)
  {
    if (tagged)
    {
      // A failed start-tag match ends the run. The error this leaves is checked after the loop.
      if (soap_element_begin_in(soap, tag, 1, nullptr))
        break;
      // Only the name is checked here; the element's own reader matches the start tag again.
      soap_revert(soap);
    }
    // The list is made only once an element has been found, and it is registered under the list's
    // type id.
    if (!a && !(a = instantiate<L>(soap, TypeOf<L>::id, -1, nullptr)))
      return nullptr;
    // The count already held is compared against the limit before each further element is read.
    if (a->size() > soap->maxoccurs)
    {
      soap->error = SOAP_OCCURS;
      return nullptr;
    }
    // Value-initialized: a null pointer, or an empty string or empty binary, which stays as a
    // placeholder when the element's content arrives through the id table.
    E n{};
    // Value elements are read inside a shaky region so the runtime can follow pointers into n,
    // which is about to be copied. The returned state is restored by soap_end_shaky.
    short mark = X::byValue ? soap_begin_shaky(soap) : 0;
    // An element carrying an id or a "#" href fills the slot a->size(), the one about to be
    // appended, through the id table. The element is then read with a null target and n is
    // appended as a placeholder.
    if (tagged && (*soap->id || *soap->href == '#'))
    {
      // The slot about to be appended waits for the object with that id.
      if (!forwardRef(soap, *soap->id ? soap->id : soap->href, a, a->size(), X::id, TypeOf<L>::id, X::size,
                      X::byValue ? 0 : 1, soap_fbase))
        break;
      if (!X::read(soap, tag, nullptr, type))
        break;
    }
    else if (!X::read(soap, tag, &n, type))
      break;
    // The copy from n into the vector is reported to the runtime. If push_back reallocated, the
    // earlier elements moved as well. For example, when a full 4-element buffer grows, the 4 old
    // elements are reported as moved from first to a->data().
    if constexpr (X::byValue)
    {
      soap_end_shaky(soap, mark);
      const E *first = a->empty() ? nullptr : a->data();
      a->push_back(n);
      soap_update_pointers(soap, reinterpret_cast<const char *>(&a->back()), reinterpret_cast<const char *>(&n), sizeof(E));
      if (first && first != a->data())
        soap_update_pointers(soap, reinterpret_cast<const char *>(a->data()), reinterpret_cast<const char *>(first),
                             (a->size() - 1) * sizeof(E));
    }
    else
    {
      (void)mark;
      // A pointer element's object does not move, so only the pointer value is stored.
      a->push_back(n);
    }
    // Without a tag, exactly one element is read and the list is returned.
    if (!tagged)
      return a;
    any = true;
  }
  // Finding a different tag, or no tag, after at least one element is the normal end of the run,
  // so that error is cleared. With no element read at all, null is returned and the error stays.
  if (any && (soap->error == SOAP_TAG_MISMATCH || soap->error == SOAP_NO_TAG))
  {
    soap->error = SOAP_OK;
    return a;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Member kinds: read, write, mark and reset of one member of type M

template <Kind K, class M> struct Ops;

// Per-kind member operations used by Member<K,P>. Reading names the XML type the member expects;
// writing passes "" so no type attribute is added.
template <> struct Ops<STR, std::string>
{
  static bool read(struct soap *s, const char *tag, std::string *m) { return soap_in_std__string(s, tag, m, "xsd:string") != nullptr; }
  static int write(struct soap *s, const char *tag, const std::string *m) { return soap_out_std__string(s, tag, -1, m, ""); }
  static void mark(struct soap *s, const std::string *m) { soap_embedded(s, m, 60); }
  static void reset(struct soap *, std::string *m) { m->clear(); }
};
// Same as STR, but with the VersionType reader and writer; marking does nothing for this kind.
template <> struct Ops<VER, std::string>
{
  static bool read(struct soap *s, const char *tag, std::string *m) { return soap_in_ns2__VersionType(s, tag, m, "ns2:VersionType") != nullptr; }
  static int write(struct soap *s, const char *tag, const std::string *m) { return soap_out_ns2__VersionType(s, tag, -1, m, ""); }
  static void mark(struct soap *, const std::string *) {}
  static void reset(struct soap *, std::string *m) { m->clear(); }
};
template <> struct Ops<INT, int>
{
  static bool read(struct soap *s, const char *tag, int *m) { return soap_inint(s, tag, m, "xsd:int", 1) != nullptr; }
  static int write(struct soap *s, const char *tag, const int *m) { return soap_outint(s, tag, -1, m, "", 1); }
  static void mark(struct soap *s, const int *m) { soap_embedded(s, m, 1); }
  static void reset(struct soap *, int *m) { *m = 0; }
};
template <> struct Ops<TIME, time_t>
{
  static bool read(struct soap *s, const char *tag, time_t *m) { return soap_indateTime(s, tag, m, "xsd:dateTime", 66) != nullptr; }
  static int write(struct soap *s, const char *tag, const time_t *m) { return soap_outdateTime(s, tag, -1, m, "", 66); }
  static void mark(struct soap *s, const time_t *m) { soap_embedded(s, m, 66); }
  static void reset(struct soap *, time_t *m) { *m = 0; }
};
// Delegates to the hexBinary object's own virtuals; reset nulls its data through soap_default.
template <> struct Ops<HEX, xsd__hexBinary>
{
  static bool read(struct soap *s, const char *tag, xsd__hexBinary *m) { return m->soap_in(s, tag, "xsd:hexBinary") != nullptr; }
  static int write(struct soap *s, const char *tag, const xsd__hexBinary *m) { return m->soap_out(s, tag, -1, ""); }
  static void mark(struct soap *s, const xsd__hexBinary *m) { m->soap_serialize(s); }
  static void reset(struct soap *s, xsd__hexBinary *m) { m->soap_default(s); }
};
// reset only clears the pointer. An object made by instantiate stays linked to the context.
template <class T> struct Ops<PTR, T *>
{
  static bool read(struct soap *s, const char *tag, T **m) { return readPointer<T>(s, tag, m, TypeOf<T>::name()) != nullptr; }
  static int write(struct soap *s, const char *tag, T *const *m) { return writePointer<T>(s, tag, -1, m, ""); }
  static void mark(struct soap *s, T *const *m) { markPointer<T>(s, m); }
  static void reset(struct soap *, T **m) { *m = nullptr; }
};
// Same as PTR, except that a null pointer is always written as an explicit nil element through
// soap_element_nil.
template <class T> struct Ops<NIL, T *> : Ops<PTR, T *>
{
  static int write(struct soap *s, const char *tag, T *const *m)
  {
    if (!*m)
      return soap_element_nil(s, tag);
    return writePointer<T>(s, tag, -1, m, "");
  }
};
// Each pointer becomes its own element with the member's tag, and writing stops at the first
// error. Reading appends to the vector already there.
template <class T> struct Ops<VEC, std::vector<T *>>
{
  static bool read(struct soap *s, const char *tag, std::vector<T *> *m) { return readList<T *>(s, tag, m, TypeOf<T>::name()) != nullptr; }
  static int write(struct soap *s, const char *tag, const std::vector<T *> *m)
  {
    for (T *const &e : *m)
      if (writePointer<T>(s, tag, -1, &e, ""))
        return s->error;
    return SOAP_OK;
  }
  static void mark(struct soap *s, const std::vector<T *> *m)
  {
    for (T *const &e : *m)
      markPointer<T>(s, &e);
  }
  static void reset(struct soap *, std::vector<T *> *m) { m->clear(); }
};
// String lists are written as one string element per entry; marking does nothing for them.
template <> struct Ops<VEC, std::vector<std::string>>
{
  static bool read(struct soap *s, const char *tag, std::vector<std::string> *m) { return readList<std::string>(s, tag, m, "xsd:string") != nullptr; }
  static int write(struct soap *s, const char *tag, const std::vector<std::string> *m)
  {
    for (const std::string &e : *m)
      if (soap_out_std__string(s, tag, -1, &e, ""))
        return s->error;
    return SOAP_OK;
  }
  static void mark(struct soap *, const std::vector<std::string> *) {}
  static void reset(struct soap *, std::vector<std::string> *m) { m->clear(); }
};
// Each base64 value is written through its own soap_out and marked through its soap_serialize,
// which registers only non-null data.
template <> struct Ops<VEC, std::vector<xsd__base64Binary>>
{
  static bool read(struct soap *s, const char *tag, std::vector<xsd__base64Binary> *m) { return readList<xsd__base64Binary>(s, tag, m, "xsd:base64Binary") != nullptr; }
  static int write(struct soap *s, const char *tag, const std::vector<xsd__base64Binary> *m)
  {
    for (const xsd__base64Binary &e : *m)
      if (e.soap_out(s, tag, -1, ""))
        return s->error;
    return SOAP_OK;
  }
  static void mark(struct soap *s, const std::vector<xsd__base64Binary> *m)
  {
    for (const xsd__base64Binary &e : *m)
      e.soap_serialize(s);
  }
  static void reset(struct soap *, std::vector<xsd__base64Binary> *m) { m->clear(); }
};

// Splits a pointer-to-member type into its class and member types.
template <class P> struct MemberOf;
template <class C, class M> struct MemberOf<M C::*>
{
  using Class = C;
  using Type = M;
};

// P is a pointer-to-member such as &C::name. These static functions adapt the typed Ops<K,M> to
// the void* signatures stored in MemberDesc.
template <Kind K, auto P> struct Member
{
  using C = typename MemberOf<decltype(P)>::Class;
  using M = typename MemberOf<decltype(P)>::Type;
  using O = Ops<K, M>;
  static bool read(struct soap *s, const char *tag, void *obj) { return O::read(s, tag, &(static_cast<C *>(obj)->*P)); }
  static int write(struct soap *s, const char *tag, const void *obj) { return O::write(s, tag, &(static_cast<const C *>(obj)->*P)); }
  static void mark(struct soap *s, const void *obj) { O::mark(s, &(static_cast<const C *>(obj)->*P)); }
  static void reset(struct soap *s, void *obj) { O::reset(s, &(static_cast<C *>(obj)->*P)); }
  // Only list members report a size; every other kind reports 0.
  static size_t count(const void *obj)
  {
    if constexpr (K == VEC)
      return (static_cast<const C *>(obj)->*P).size();
    else
    {
      (void)obj;
      return 0;
    }
  }
  // For example, Member<INT, &C::n>::desc("ns2:n", 1) describes a required int member. list is set
  // only for VEC, and atEnd keeps its default of false.
  static constexpr MemberDesc desc(const char *tag, unsigned char min)
  {
    return MemberDesc{tag, K == VEC, min, &read, &write, &mark, &reset, &count};
  }
};

} // namespace detail
} // namespace cserver

#endif
