// Reading: the generic class reader and member loop, strings, binaries, the envelope records,
// the independent elements of a SOAP 1.1 body and the reader dispatch by type.
#include "schema_detail.h"

#include <cstring>

using namespace cserver::detail;

namespace cserver {
namespace detail {

// Copies at most N - 1 characters of src into buf and always terminates it. With N = 8 and a
// ten-character src, buf holds the first seven characters and a '\0'.
template <size_t N> static void copyId(char (&buf)[N], const char *src)
{
  // strnlen reads no further than N - 1 characters, so src does not need a terminator within the
  // buffer's size.
  size_t len = strnlen(src, N - 1);
  std::memcpy(buf, src, len);
  buf[len] = '\0';
}

// Registers p under the current element's id through soap_id_enter, passing a local copy of
// soap->id. Callers go on with the returned pointer rather than p; null means the object could not
// be registered.
void *enterId(struct soap *soap, void *p, int t, size_t n, const char *type, const char *arrayType,
              void *(*finstantiate)(struct soap *, int, const char *, const char *, size_t *), int (*fbase)(int, int))
{
  char id[sizeof soap->id];
  copyId(id, soap->id);
  return soap_id_enter(soap, id, p, t, n, type, arrayType, finstantiate, fbase);
}

// Passes ref, cut to the size of soap->href, to soap_id_forward with soap_finsert as the insert
// callback. A target that waits for an object not yet read is later filled in through the type
// tables of schema_tables.cpp.
void *forwardRef(struct soap *soap, const char *ref, void *p, size_t i, int t, int tt, size_t n, unsigned int k,
                 int (*fbase)(int, int))
{
  char copy[sizeof soap->href];
  copyId(copy, ref);
  return soap_id_forward(soap, copy, p, i, t, tt, n, k, soap_finsert, fbase);
}

// Looks up the object registered under soap->href, using a local copy cut to the href buffer's
// size, with no extra size argument.
void *lookupRef(struct soap *soap, void **p, int t, size_t n, int (*fbase)(int, int))
{
  char href[sizeof soap->href];
  copyId(href, soap->href);
  return soap_id_lookup(soap, href, p, t, n, 0, fbase);
}

// Reads child elements until the runtime reports no further tag. Each pass offers the next element
// to the members in order, and the first reader that succeeds takes it and restarts the pass.
// Single members clear their once flag after one success, so a repeated element goes to a later
// member or is skipped, while list members stay open. Returns SOAP_OK at the closing tag, or the
// first error that is not a mismatch.
int readMembers(struct soap *soap, void *obj, const MemberDesc *m, size_t n, unsigned char *once, bool checkResult)
{
  for (;;)
  {
    // Each pass starts as a mismatch so the first eligible member is tried. A failed read leaves
    // its own error, which the next check uses to decide whether later members still get a try.
    soap->error = SOAP_TAG_MISMATCH;
    bool taken = false;
    for (size_t i = 0; i < n; ++i)
    {
      // A single member whose once flag is 0 was already read and takes no second element.
      if (!m[i].list && !once[i])
        continue;
      // After a failed read, later members are tried only while the error is still a mismatch.
      // Members marked atEnd also get a try when the element turned out to be absent
      // (SOAP_NO_TAG).
      if (soap->error != SOAP_TAG_MISMATCH && !(m[i].atEnd && soap->error == SOAP_NO_TAG))
        continue;
      if (m[i].read(soap, m[i].tag, obj))
      {
        if (!m[i].list)
          once[i] = 0;
        taken = true;
        break;
      }
    }
    if (taken)
      continue;
    // For response classes the runtime's result check runs with the tag "ns2:version" before the
    // element is treated as unmatched.
    if (checkResult)
      soap_check_result(soap, "ns2:version");
    // An element no member took goes to soap_ignore_element. That call skips it, reports
    // SOAP_NO_TAG at the parent's closing tag, or fails, for example in strict mode.
    if (soap->error == SOAP_TAG_MISMATCH)
      soap->error = soap_ignore_element(soap);
    if (soap->error == SOAP_NO_TAG)
      return SOAP_OK;
    if (soap->error)
      return soap->error;
  }
}

// True if any member is required. readClass asks this only when the element has no inline members
// to read.
static bool hasMinimum(const ClassDesc &d)
{
  for (size_t i = 0; i < d.count; ++i)
    if (d.members[i].min)
      return true;
  return false;
}

// Reads one instance of the class d describes: opens tag, registers the object under its id, and
// applies defaults to a newly allocated object. It then either reads members inline or ties the
// object to an href. Any failure returns null with soap->error set.
void *readClass(struct soap *soap, const char *tag, void *a, const ClassDesc &d)
{
  if (soap_element_begin_in(soap, tag, 0, nullptr))
    return nullptr;
  // a may be replaced here, so the result is used from here on. When a is null, soap_instantiate
  // is the callback that can make the object for type d.id.
  a = enterId(soap, a, d.id, d.size, soap->type, soap->arrayType, soap_instantiate, soap_fbase);
  if (!a)
    return nullptr;
  // Defaults are applied only when the runtime has just allocated the object, so an object the
  // caller passed in keeps its values until members overwrite them.
  if (soap->alloced)
    d.defaults(soap, a);
  const bool strict = (soap->mode & SOAP_XML_STRICT) != 0;
  // Members are read inline only when the element has content and its href does not start with
  // '#'.
  if (soap->body && *soap->href != '#')
  {
    // once[i] starts at 1 for every member and drops to 0 when single member i is read. d.count
    // must not exceed kMaxMembers, the size of this array.
    unsigned char once[kMaxMembers];
    std::memset(once, 1, sizeof once);
    if (readMembers(soap, a, d.members, d.count, once, d.response))
      return nullptr;
    if (soap_element_end_in(soap, tag))
      return nullptr;
    // Strict mode requires every member with a minimum: a list needs at least one entry, and a
    // single member must have cleared its once flag. A required single member whose once[i] is
    // still 1 after the loop gives SOAP_OCCURS.
    if (strict)
      for (size_t i = 0; i < d.count; ++i)
      {
        const MemberDesc &m = d.members[i];
        if (m.min && (m.list ? m.count(a) == 0 : once[i] != 0))
        {
          soap->error = SOAP_OCCURS;
          return nullptr;
        }
      }
  }
  else
  {
    // An empty element, or one whose href does not start with '#', cannot supply required members,
    // so strict mode rejects it when the class has any.
    if (strict && *soap->href != '#' && hasMinimum(d))
    {
      soap->error = SOAP_OCCURS;
      return nullptr;
    }
    // The object is linked to the href with d.id as both source and target type. soap_finsert
    // later copies the referenced object into it.
    a = forwardRef(soap, soap->href, a, 0, d.id, d.id, d.size, 0, soap_fbase);
    // The end tag is consumed only if the element had content; an empty element was already
    // closed.
    if (soap->body && soap_element_end_in(soap, tag))
      return nullptr;
  }
  return a;
}

// Reads a std::string element that is nil (left empty), inline text or an href. A missing s is
// made under id 60, the plain string id, even when t names another id such as the version type.
std::string *readString(struct soap *soap, const char *tag, std::string *s, int t)
{
  if (soap_element_begin_in(soap, tag, 1, nullptr))
    return nullptr;
  if (!s && !(s = instantiate<std::string>(soap, 60, -1, nullptr)))
    return nullptr;
  if (soap->null)
    s->clear();
  if (soap->body && *soap->href != '#')
  {
    s = static_cast<std::string *>(enterId(soap, s, t, sizeof(std::string), soap->type,
                                                 soap->arrayType, soap_instantiate, soap_fbase));
    if (s)
    {
      // Text is read with no length limits (0 and -1). A null result is a read error, and the
      // element is not closed.
      const char *text = soap_string_in(soap, 1, 0, -1, nullptr);
      if (!text)
        return nullptr;
      s->assign(text);
    }
  }
  else
  {
    // For an href the string is first registered under its own id and then linked to the
    // referenced one. The null base-check argument means no derived-type check is made.
    s = static_cast<std::string *>(
        forwardRef(soap, soap->href,
                   enterId(soap, s, t, sizeof(std::string), soap->type, soap->arrayType, soap_instantiate, soap_fbase),
                   0, t, t, sizeof(std::string), 0, nullptr));
  }
  if (soap->body && soap_element_end_in(soap, tag))
    return nullptr;
  return s;
}

} // namespace detail
} // namespace cserver

// ---------------------------------------------------------------------------------------------
// Binary data

namespace {

// The start of both binary readers: the element, a check of its xsi:type against the caller's
// type and the binary type's own names, and the object with no data.
template <class B>
B *beginBinary(struct soap *soap, const char *tag, B *a, const char *type, int t, const char *name1, const char *name2)
{
  if (soap_element_begin_in(soap, tag, 1, nullptr))
    return nullptr;
  // soap_match_tag returns zero on a match. The element is rejected only when it carries an
  // xsi:type that matches none of the caller's type, name1 or name2.
  if (*soap->type && soap_match_tag(soap, soap->type, type) && soap_match_tag(soap, soap->type, name1) &&
      (!name2 || soap_match_tag(soap, soap->type, name2)))
  {
    soap->error = SOAP_TYPE;
    return nullptr;
  }
  a = static_cast<B *>(enterId(soap, a, t, sizeof(B), soap->type, soap->arrayType, soap_instantiate, soap_fbase));
  // The object is reset to empty before any content is read, so a caller's old buffer pointer is
  // not kept.
  if (a)
    a->soap_default(soap);
  return a;
}

} // namespace

// Reads a base64 element (type id 8) whose content is inline, a reference to an attachment, or a
// '#' href into the message.
xsd__base64Binary *soap_in_xsd__base64Binary(struct soap *soap, const char *tag, xsd__base64Binary *a, const char *type)
{
  if (!(a = beginBinary(soap, tag, a, type, 8, ":base64Binary", ":base64")))
    return nullptr;
  // Inline content is decoded only when there is no href at all.
  if (soap->body && !*soap->href)
  {
    a->__ptr = soap_getbase64(soap, &a->__size, 0);
    // The decoded buffer and its id, type and options fields go through soap_xop_forward; a
    // nonzero result ends the read.
    if (soap_xop_forward(soap, &a->__ptr, &a->__size, &a->id, &a->type, &a->options))
      return nullptr;
    // A null buffer is accepted as empty content unless the runtime also set an error.
    if (!a->__ptr && soap->error)
      return nullptr;
  }
  else if (*soap->href != '#')
  {
    // An href that does not start with '#' names an attachment. soap_attachment_forward fills the
    // buffer and its fields from it.
    if (soap_attachment_forward(soap, &a->__ptr, &a->__size, &a->id, &a->type, &a->options))
      return nullptr;
  }
  else
    a = static_cast<xsd__base64Binary *>(forwardRef(soap, soap->href, a, 0, 8, 8, sizeof(xsd__base64Binary), 0, soap_fbase));
  if (soap->body && soap_element_end_in(soap, tag))
    return nullptr;
  return a;
}

// Reads a hexBinary element (type id 12). Unlike base64 there is no attachment form, so any href
// that is not read inline goes to forwardRef.
xsd__hexBinary *soap_in_xsd__hexBinary(struct soap *soap, const char *tag, xsd__hexBinary *a, const char *type)
{
  if (!(a = beginBinary(soap, tag, a, type, 12, ":hexBinary", nullptr)))
    return nullptr;
  if (soap->body && *soap->href != '#')
  {
    // A null buffer with no error set is taken as empty content.
    a->__ptr = soap_gethex(soap, &a->__size);
    if (!a->__ptr && soap->error)
      return nullptr;
  }
  else
    a = static_cast<xsd__hexBinary *>(forwardRef(soap, soap->href, a, 0, 12, 12, sizeof(xsd__hexBinary), 0, soap_fbase));
  if (soap->body && soap_element_end_in(soap, tag))
    return nullptr;
  return a;
}

// ---------------------------------------------------------------------------------------------
// Envelope records

namespace {

// Reader shared by the envelope records. It passes null type, instantiation and base-check
// arguments when registering, sets no defaults and makes no strict occurrence checks. The object
// is value-initialised before its members are read.
template <class R>
R *readRecord(struct soap *soap, const char *tag, R *a, const MemberDesc *m, size_t n)
{
  // One type id from TypeOf<R> serves both to register the record and as source and target type of
  // an href link.
  constexpr int t = TypeOf<R>::id;
  if (soap_element_begin_in(soap, tag, 0, nullptr))
    return nullptr;
  a = static_cast<R *>(enterId(soap, a, t, sizeof(R), nullptr, nullptr, nullptr, nullptr));
  if (!a)
    return nullptr;
  *a = R();
  if (soap->body && *soap->href != '#')
  {
    unsigned char once[kMaxMembers];
    std::memset(once, 1, sizeof once);
    // A record without members (the header) offers every child to soap_ignore_element.
    if (readMembers(soap, a, m, n, once, false) || soap_element_end_in(soap, tag))
      return nullptr;
  }
  else
  {
    a = static_cast<R *>(forwardRef(soap, soap->href, a, 0, t, t, sizeof(R), 0, nullptr));
    if (soap->body && soap_element_end_in(soap, tag))
      return nullptr;
  }
  return a;
}

// Reads the char* member P. T == 6 reads it as xsd:QName and any other T as xsd:string, with Mode
// passed through. The fault codes use 6 and 2, the other texts 4 and 1.
template <class R, char *R::*P, int T, int Mode>
bool readText(struct soap *soap, const char *tag, void *obj)
{
  return soap_instring(soap, tag, &(static_cast<R *>(obj)->*P), T == 6 ? "xsd:QName" : "xsd:string", T, Mode, 0, -1,
                       nullptr) != nullptr;
}

// Reads pointer member M through readPointer<P> with an empty type name. A non-null result counts
// as success.
template <class R, class P, P *R::*M>
bool readRecordPointer(struct soap *soap, const char *tag, void *obj)
{
  return readPointer<P>(soap, tag, &(static_cast<R *>(obj)->*M), "") != nullptr;
}

// The detail's first known child is read as whatever element soap_getelement identifies. Its type
// id is kept in __type so a caller can tell what fault points at.
bool readDetailFault(struct soap *soap, const char *tag, void *obj)
{
  SOAP_ENV__Detail *d = static_cast<SOAP_ENV__Detail *>(obj);
  d->fault = soap_getelement(soap, tag, &d->__type);
  return d->fault != nullptr;
}

// The tag passed in is not used. The child is kept as literal XML in __any under the fixed tag
// "-any".
bool readDetailAny(struct soap *soap, const char *, void *obj)
{
  return soap_inliteral(soap, "-any", &static_cast<SOAP_ENV__Detail *>(obj)->__any) != nullptr;
}

// Record members are never lists and have no minimum, so readMembers reads each at most once and
// nothing is required.
MemberDesc recordMember(const char *tag, bool (*read)(struct soap *, const char *, void *), bool atEnd = false)
{
  return MemberDesc{tag, false, 0, read, nullptr, nullptr, nullptr, nullptr, atEnd};
}

using F = SOAP_ENV__Fault;
// SOAP 1.1 and 1.2 fault children share one table, and whichever appear are read. Text members
// whose last argument is true are also tried when the element is absent.
const MemberDesc faultMembers[] = {
    recordMember("faultcode", &readText<F, &F::faultcode, 6, 2>),
    recordMember("faultstring", &readText<F, &F::faultstring, 4, 1>, true),
    recordMember("faultactor", &readText<F, &F::faultactor, 4, 1>, true),
    recordMember("detail", &readRecordPointer<F, SOAP_ENV__Detail, &F::detail>),
    recordMember("SOAP-ENV:Code", &readRecordPointer<F, SOAP_ENV__Code, &F::SOAP_ENV__Code>),
    recordMember("SOAP-ENV:Reason", &readRecordPointer<F, SOAP_ENV__Reason, &F::SOAP_ENV__Reason>),
    recordMember("SOAP-ENV:Node", &readText<F, &F::SOAP_ENV__Node, 4, 1>, true),
    recordMember("SOAP-ENV:Role", &readText<F, &F::SOAP_ENV__Role, 4, 1>, true),
    recordMember("SOAP-ENV:Detail", &readRecordPointer<F, SOAP_ENV__Detail, &F::SOAP_ENV__Detail>),
};
// Subcode is read as another Code through the same table, so subcodes nest to any depth.
const MemberDesc codeMembers[] = {
    recordMember("SOAP-ENV:Value", &readText<SOAP_ENV__Code, &SOAP_ENV__Code::SOAP_ENV__Value, 6, 2>),
    recordMember("SOAP-ENV:Subcode",
                 &readRecordPointer<SOAP_ENV__Code, SOAP_ENV__Code, &SOAP_ENV__Code::SOAP_ENV__Subcode>),
};
const MemberDesc reasonMembers[] = {
    recordMember("SOAP-ENV:Text", &readText<SOAP_ENV__Reason, &SOAP_ENV__Reason::SOAP_ENV__Text, 4, 1>),
};
// Each detail child is offered first to readDetailFault, then to readDetailAny. Both are single
// members, so each takes at most one child and later children are skipped.
const MemberDesc detailMembers[] = {
    recordMember("fault", &readDetailFault),
    recordMember("-any", &readDetailAny, true),
};

} // namespace

// Reads one record of type R into a newly obtained object. The reader is chosen at compile time,
// and any R other than Code or Detail goes to the Reason reader.
template <class R> R *cserver::detail::RecordPointee<R>::read(struct soap *soap, const char *tag, const char *type)
{
  if constexpr (std::is_same_v<R, SOAP_ENV__Code>)
    return soap_in_SOAP_ENV__Code(soap, tag, nullptr, type);
  else if constexpr (std::is_same_v<R, SOAP_ENV__Detail>)
    return soap_in_SOAP_ENV__Detail(soap, tag, nullptr, type);
  else
    return soap_in_SOAP_ENV__Reason(soap, tag, nullptr, type);
}
// Explicit instantiations let other translation units call read for these three record types
// without seeing its definition.
template struct cserver::detail::RecordPointee<SOAP_ENV__Code>;
template struct cserver::detail::RecordPointee<SOAP_ENV__Detail>;
template struct cserver::detail::RecordPointee<SOAP_ENV__Reason>;

SOAP_ENV__Header *soap_in_SOAP_ENV__Header(struct soap *soap, const char *tag, SOAP_ENV__Header *a, const char *)
{
  // The header has no members, so every child goes to soap_ignore_element. Because soap_getheader
  // sets part to SOAP_IN_HEADER, strict mode alone does not reject them, but mustUnderstand still
  // does.
  return readRecord<SOAP_ENV__Header>(soap, tag, a, nullptr, 0);
}

SOAP_ENV__Fault *soap_in_SOAP_ENV__Fault(struct soap *soap, const char *tag, SOAP_ENV__Fault *a, const char *)
{
  return readRecord(soap, tag, a, faultMembers, sizeof faultMembers / sizeof faultMembers[0]);
}

SOAP_ENV__Code *soap_in_SOAP_ENV__Code(struct soap *soap, const char *tag, SOAP_ENV__Code *a, const char *)
{
  return readRecord(soap, tag, a, codeMembers, sizeof codeMembers / sizeof codeMembers[0]);
}

SOAP_ENV__Reason *soap_in_SOAP_ENV__Reason(struct soap *soap, const char *tag, SOAP_ENV__Reason *a, const char *)
{
  return readRecord(soap, tag, a, reasonMembers, sizeof reasonMembers / sizeof reasonMembers[0]);
}

SOAP_ENV__Detail *soap_in_SOAP_ENV__Detail(struct soap *soap, const char *tag, SOAP_ENV__Detail *a, const char *)
{
  return readRecord(soap, tag, a, detailMembers, sizeof detailMembers / sizeof detailMembers[0]);
}

// ---------------------------------------------------------------------------------------------
// Functions the runtime and the readers call by name

int soap_getheader(struct soap *soap)
{
  // part tells soap_ignore_element that children belong to the header. The function returns 1 when
  // no header could be read, 0 otherwise.
  soap->part = SOAP_IN_HEADER;
  soap->header = soap_in_SOAP_ENV__Header(soap, "SOAP-ENV:Header", soap->header, nullptr);
  soap->part = SOAP_END_HEADER;
  return soap->header == nullptr;
}

int soap_getfault(struct soap *soap)
{
  // After the fault, the remaining independent elements are read too. A failure there drops the
  // fault record, and the function returns nonzero.
  soap->fault = soap_in_SOAP_ENV__Fault(soap, "SOAP-ENV:Fault", nullptr, nullptr);
  if (soap->fault && soap_getindependent(soap))
    soap->fault = nullptr;
  return soap->fault == nullptr;
}

int soap_getindependent(struct soap *soap)
{
  // Only for SOAP 1.1 (version 1) does the loop read further elements: each one a reader knows is
  // read by its type, and the rest are skipped until something fails.
  if (soap->version == 1)
  {
    for (;;)
    {
      int t;
      if (soap_getelement(soap, nullptr, &t))
        continue;
      // A read that failed with anything but a mismatch ends the loop with that error.
      if (soap->error && soap->error != SOAP_TAG_MISMATCH)
        break;
      // A failure to skip ends the loop, including SOAP_NO_TAG at the enclosing end tag.
      if (soap_ignore_element(soap))
        break;
    }
  }
  // Running out of elements or of input counts as success.
  if (soap->error == SOAP_NO_TAG || soap->error == SOAP_EOF)
    soap->error = SOAP_OK;
  return soap->error;
}

// Skips the next element where allowed. It returns SOAP_NO_TAG at a closing tag,
// SOAP_MUSTUNDERSTAND or SOAP_TAG_MISMATCH when the element must not be skipped, and otherwise the
// result of reading or skipping it.
int soap_ignore_element(struct soap *soap)
{
  if (soap_peek_element(soap))
    return soap->error;
  // A mustUnderstand element is an error unless soap->other or an fignore callback is set.
  if (soap->mustUnderstand && !soap->other && !soap->fignore)
    return soap->error = SOAP_MUSTUNDERSTAND;
  // Mismatch in strict mode outside the header when no fignore is set. Any tag in the SOAP-ENV
  // namespace also mismatches (soap_match_tag returns 0 on a match), so envelope elements are
  // never skipped here.
  if (((soap->mode & SOAP_XML_STRICT) && !soap->fignore && soap->part != SOAP_IN_HEADER) ||
      !soap_match_tag(soap, soap->tag, "SOAP-ENV:"))
    return soap->error = SOAP_TAG_MISMATCH;
  // An element carrying an id is read rather than skipped, so hrefs to it can be resolved. If a
  // reader knows it, the function returns there; otherwise it is skipped below.
  if (*soap->id)
  {
    int t;
    if (soap_getelement(soap, nullptr, &t))
      return soap->error;
  }
  // Clearing peeked consumes the start tag already read. fignore may still fail the element, and
  // only with SOAP_OK and content present is the content skipped.
  soap->peeked = 0;
  soap->error = soap->fignore ? soap->fignore(soap, soap->tag) : SOAP_OK;
  if (!soap->error && soap->body)
    soap_ignore(soap);
  return soap->error;
}

// ---------------------------------------------------------------------------------------------
// Reader dispatch

namespace {

typedef void *(*Reader)(struct soap *, const char *tag, const char *type);

// One row per type id: the name passed as the expected xsi:type and a reader called with a null
// target.
struct ById
{
  int id;
  const char *typeName;
  Reader read;
};

struct ByName
{
  const char *name;
  int id;
};

// Each row's reader is a capture-free lambda around call, so it converts to the Reader function
// pointer.
#define CS_BY_ID(T, tid, name, call)                                                           \
  ById{tid, name, [](struct soap *s, const char *tag, const char *type) -> void * { return call; }}
#define CS_BY_ID_CLASS(cls, tid, resp, members)                                                \
  CS_BY_ID(cls, tid, TypeOf<cls>::name(), soap_in_##cls(s, tag, nullptr, type)),
#define CS_BY_ID_POINTER(cls, ptrId)                                                           \
  CS_BY_ID(cls, ptrId, TypeOf<cls>::name(), soap_in_PointerTo##cls(s, tag, nullptr, type)),
// An operation row reads a pointer to its request type under the operation's pointer id.
#define CS_BY_ID_OP(op, req, ptrId) CS_BY_ID_POINTER(req, ptrId)

// What the type id of an element's id or href selects
const ById *findById(int t)
{
  // Ids 4 and 6 both read char* text, and readAs unwraps their results. Ids 10 and 11 share a
  // name, which is harmless because rows are looked up by id.
  static const ById table[] = {
      CS_BY_ID(int, 1, "xsd:int", soap_inint(s, tag, nullptr, type, 1)),
      CS_BY_ID(char, 3, "xsd:byte", soap_inbyte(s, tag, nullptr, type, 3)),
      CS_BY_ID(char *, 4, "xsd:string", soap_in_string(s, tag, nullptr, type)),
      CS_BY_ID(char *, 6, "xsd:QName", soap_in__QName(s, tag, nullptr, type)),
      CS_BY_ID(xsd__base64Binary, 8, "xsd:base64Binary", soap_in_xsd__base64Binary(s, tag, nullptr, type)),
      CS_BY_ID(unsigned, 9, "xsd:unsignedInt", soap_inunsignedInt(s, tag, nullptr, type, 9)),
      CS_BY_ID(unsigned char, 10, "xsd:unsignedByte", soap_inunsignedByte(s, tag, nullptr, type, 10)),
      CS_BY_ID(unsigned char *, 11, "xsd:unsignedByte", soap_in_PointerTounsignedByte(s, tag, nullptr, type)),
      CS_BY_ID(xsd__hexBinary, 12, "xsd:hexBinary", soap_in_xsd__hexBinary(s, tag, nullptr, type)),
      CS_BY_ID(ns2__PropertyType, 13, TypeOf<ns2__PropertyType>::name(), soap_in_ns2__PropertyType(s, tag, nullptr, type)),
      CSERVER_CLASSES(CS_BY_ID_CLASS)
      CS_BY_ID(std::string, 60, "xsd:string", soap_in_std__string(s, tag, nullptr, type)),
      CS_BY_ID(std::string, 61, "ns2:VersionType", soap_in_ns2__VersionType(s, tag, nullptr, type)),
      CS_BY_ID(std::string *, 65, "xsd:string", soap_in_PointerTostd__string(s, tag, nullptr, type)),
      CS_BY_ID(time_t, 66, "xsd:dateTime", soap_indateTime(s, tag, nullptr, type, 66)),
      CS_BY_ID(time_t *, 67, "xsd:dateTime", soap_in_PointerTotime(s, tag, nullptr, type)),
      CS_BY_ID(int *, 71, "xsd:int", soap_in_PointerToint(s, tag, nullptr, type)),
      CSERVER_POINTER_CLASSES(CS_BY_ID_POINTER)
      CSERVER_OPERATIONS(CS_BY_ID_OP)
  };
  // Linear search returning the first row with id t. An unknown id, including 0, gives null.
  for (const ById &e : table)
    if (e.id == t)
      return &e;
  return nullptr;
}

// Names tried when the id table does not know the element, in this order
#define CS_BY_NAME_CLASS(cls, tid, resp, members) ByName{TypeOf<cls>::name(), tid},
// The first name soap_match_tag accepts wins, so entries earlier in this list take precedence.
// Every id here must keep a row in findById's table, because soap_getelement looks it up
// unchecked.
const std::vector<ByName> &byNames()
{
  static const std::vector<ByName> names = [] {
    std::vector<ByName> n{{"ns2:VersionType", 61}, {"xsd:string", 60}};
    const ByName classes[] = {CSERVER_CLASSES(CS_BY_NAME_CLASS)};
    // Classes are appended in reverse order of CSERVER_CLASSES, so classes A, B, C appear as C, B,
    // A.
    for (size_t i = sizeof classes / sizeof classes[0]; i-- > 0;)
      n.push_back(classes[i]);
    const ByName rest[] = {{"ns2:PropertyType", 13}, {"xsd:hexBinary", 12}, {"xsd:base64Binary", 8},
                           {"xsd:byte", 3},          {"xsd:int", 1},        {"xsd:unsignedByte", 10},
                           {"xsd:unsignedInt", 9},   {"xsd:dateTime", 66},  {"xsd:QName", 6}};
    n.insert(n.end(), rest, rest + sizeof rest / sizeof rest[0]);
    return n;
  }();
  return names;
}

void *readAs(struct soap *soap, const ById &e, const char *tag, const char *type)
{
  void *p = e.read(soap, tag, type);
  // The readers for ids 4 and 6 return the address of a char*.
  if (p && (e.id == 4 || e.id == 6))
    return *static_cast<char **>(p); // text types give the text itself
  return p;
}

} // namespace

// Reads the next element as whatever type it can identify: the type registered for its id, then
// for its href, then the first name in byNames matching its xsi:type, or its tag if it has none.
// *type receives the id that was used.
void *soap_getelement(struct soap *soap, const char *tag, int *type)
{
  if (soap_peek_element(soap))
    return nullptr;
  *type = 0;
  if (*soap->id)
    *type = soap_lookup_type(soap, soap->id);
  if (!*type)
    *type = soap_lookup_type(soap, soap->href);
  // A row found by id is read with its own type name as the expected xsi:type.
  if (const ById *e = findById(*type))
    return readAs(soap, *e, tag, e->typeName);
  const char *name = *soap->type ? soap->type : soap->tag;
  for (const ByName &n : byNames())
    if (!soap_match_tag(soap, name, n.name))
    {
      *type = n.id;
      // A match by name passes no expected type, since the name already matched.
      return readAs(soap, *findById(n.id), tag, nullptr);
    }
  soap->error = SOAP_TAG_MISMATCH;
  return nullptr;
}
