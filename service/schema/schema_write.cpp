// Writing: the generic class writer, strings, binaries, the header and fault, the independent
// (multiply referenced) objects and the writer dispatch by type id.
#include "schema_detail.h"

using namespace cserver::detail;

namespace cserver {
namespace detail {

// Writes an object described by a ClassDesc as one element: it opens the element, writes the
// result marker for responses, then calls each member's writer in order on the same object
// address. The first member that fails stops the loop, and its error is returned without the
// element being closed.
int writeClass(struct soap *soap, const char *tag, int id, const void *a, const char *type, const ClassDesc &d)
{
  // soap_embedded_id gives the id to write, with the class's own type id taken from d.id; a
  // nonzero return from soap_element_begin_out means soap->error holds the failure.
  if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, d.id), type))
    return soap->error;
  // Only response descriptions write this marker, and its return value is not checked.
  if (d.response)
    soap_element_result(soap, "ns2:version");
  for (size_t i = 0; i < d.count; ++i)
    if (d.members[i].write(soap, d.members[i].tag, a))
      return soap->error;
  return soap_element_end_out(soap, tag);
}

// Calls each member's mark function on the object in member order; with n zero nothing happens.
void markMembers(struct soap *soap, const void *a, const MemberDesc *m, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    m[i].mark(soap, a);
}

// Mirrors markMembers for the reset step, and hands each member the non-const object address.
void resetMembers(struct soap *soap, void *a, const MemberDesc *m, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    m[i].reset(soap, a);
}

// In SOAP_C_NILSTRING mode an empty string goes through soap_element_null. Otherwise begin, text
// and end run in that order, and the first failure returns soap->error; t is the type id used for
// the embedded id.
int writeString(struct soap *soap, const char *tag, int id, const std::string *s, const char *type, int t)
{
  if ((soap->mode & SOAP_C_NILSTRING) && s->empty())
    return soap_element_null(soap, tag, id, type);
  if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, s, t), type) || soap_string_out(soap, s->c_str(), 0) ||
      soap_element_end_out(soap, tag))
    return soap->error;
  return SOAP_OK;
}

// Envelope records, written when this side sends a fault
int writeRecord(struct soap *soap, const char *tag, int id, const SOAP_ENV__Code *a)
{
  // Value is written before the optional Subcode, which recurses into this same overload, so a
  // chain of subcodes nests one inside another until a null Subcode ends it.
  if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, 161), nullptr) ||
      soap_outstring(soap, "SOAP-ENV:Value", -1, &a->SOAP_ENV__Value, "", 6))
    return soap->error;
  if (a->SOAP_ENV__Subcode && writeRecord(soap, "SOAP-ENV:Subcode", -1, a->SOAP_ENV__Subcode))
    return soap->error;
  return soap_element_end_out(soap, tag);
}

int writeRecord(struct soap *soap, const char *tag, int id, const SOAP_ENV__Detail *a)
{
  if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, 163), nullptr))
    return soap->error;
  // The fault pointer is written through soap_putelement, with __type choosing the writer; the
  // __any literal is written afterwards whether or not a fault is present.
  if (a->fault && soap_putelement(soap, a->fault, "fault", -1, a->__type))
    return soap->error;
  if (soap_outliteral(soap, "-any", &a->__any, nullptr))
    return soap->error;
  return soap_element_end_out(soap, tag);
}

int writeRecord(struct soap *soap, const char *tag, int id, const SOAP_ENV__Reason *a)
{
  if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, 166), nullptr) ||
      soap_outstring(soap, "SOAP-ENV:Text", -1, &a->SOAP_ENV__Text, "", 4))
    return soap->error;
  return soap_element_end_out(soap, tag);
}

} // namespace detail
} // namespace cserver

// ---------------------------------------------------------------------------------------------
// Binary data

int soap_out_xsd__base64Binary(struct soap *soap, const char *tag, int id, const xsd__base64Binary *a, const char *type)
{
  // soap_attachment returns a negative id on failure; otherwise its result replaces the caller's
  // id before the element is opened.
  id = soap_attachment(soap, tag, id, a, a->__ptr, a->__size, a->id, a->type, a->options, type, 8);
  if (id < 0)
    return soap->error;
  if (soap_element_begin_out(soap, tag, id, type) || soap_putbase64(soap, a->__ptr, a->__size) ||
      soap_element_end_out(soap, tag))
    return soap->error;
  return SOAP_OK;
}

int soap_out_xsd__hexBinary(struct soap *soap, const char *tag, int id, const xsd__hexBinary *a, const char *type)
{
  // Works like the base64 writer but takes the id from soap_element_id, and the data is written as
  // hex.
  id = soap_element_id(soap, tag, id, a, a->__ptr, a->__size, type, 12, nullptr);
  if (id < 0)
    return soap->error;
  if (soap_element_begin_out(soap, tag, id, type) || soap_puthex(soap, a->__ptr, a->__size) ||
      soap_element_end_out(soap, tag))
    return soap->error;
  return SOAP_OK;
}

// ---------------------------------------------------------------------------------------------
// Header, fault and independent elements

int soap_putheader(struct soap *soap)
{
  // Writes the header only when a SOAP version is set and a header exists, and the element written
  // is empty. part is SOAP_IN_HEADER while it is written and SOAP_END_HEADER afterwards; on
  // failure part stays SOAP_IN_HEADER.
  if (soap->version && soap->header)
  {
    soap->part = SOAP_IN_HEADER;
    if (soap_element_begin_out(soap, "SOAP-ENV:Header", soap_embedded_id(soap, 0, soap->header, 160), "") ||
        soap_element_end_out(soap, "SOAP-ENV:Header"))
      return soap->error;
    soap->part = SOAP_END_HEADER;
  }
  return SOAP_OK;
}

void soap_serializeheader(struct soap *soap)
{
  // Registers the header's address under its type id with soap_reference during the serialize
  // pass.
  if (soap->header)
    soap_reference(soap, soap->header, 160);
}

void soap_serializefault(struct soap *soap)
{
  // The fault's members are texts and records that are written in place.
  if (soap->fault)
    soap_reference(soap, soap->fault, 167);
}

int soap_putfault(struct soap *soap)
{
  const SOAP_ENV__Fault *f = soap->fault;
  // With no fault nothing is written, and SOAP_OK is returned.
  if (!f)
    return SOAP_OK;
  const char *tag = "SOAP-ENV:Fault";
  if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, -1, f, 167), nullptr))
    return soap->error;
  // Version 2 uses the Code, Reason, Node, Role and Detail form, and any other version uses
  // faultcode, faultstring, faultactor and detail. Each || chain stops at the first failed write.
  // Null record pointers are skipped, but the text members are always passed to soap_outstring.
  if (soap->version == 2)
  {
    if ((f->SOAP_ENV__Code && writeRecord(soap, "SOAP-ENV:Code", -1, f->SOAP_ENV__Code)) ||
        (f->SOAP_ENV__Reason && writeRecord(soap, "SOAP-ENV:Reason", -1, f->SOAP_ENV__Reason)) ||
        soap_outstring(soap, "SOAP-ENV:Node", -1, &f->SOAP_ENV__Node, "", 4) ||
        soap_outstring(soap, "SOAP-ENV:Role", -1, &f->SOAP_ENV__Role, "", 4) ||
        (f->SOAP_ENV__Detail && writeRecord(soap, "SOAP-ENV:Detail", -1, f->SOAP_ENV__Detail)))
      return soap->error;
  }
  else
  {
    if (soap_outstring(soap, "faultcode", -1, &f->faultcode, "", 6) ||
        soap_outstring(soap, "faultstring", -1, &f->faultstring, "", 4) ||
        soap_outstring(soap, "faultactor", -1, &f->faultactor, "", 4) ||
        (f->detail && writeRecord(soap, "detail", -1, f->detail)))
      return soap->error;
  }
  return soap_element_end_out(soap, tag);
}

int soap_putindependent(struct soap *soap)
{
  // Runs only for version 1 with an encoding style set and neither SOAP_XML_TREE nor
  // SOAP_XML_GRAPH. Every hash bucket's chain is walked, and each entry with mark1 or mark2 equal
  // to 2 is written under tag "id" with its recorded id and type.
  if (soap->version == 1 && soap->encodingStyle && !(soap->mode & (SOAP_XML_TREE | SOAP_XML_GRAPH)))
  {
    for (int i = 0; i < SOAP_PTRHASH; ++i)
      for (const struct soap_plist *pp = soap->pht[i]; pp; pp = pp->next)
        if (pp->mark1 == 2 || pp->mark2 == 2)
          if (soap_putelement(soap, pp->ptr, "id", pp->id, pp->type))
            return soap->error;
  }
  return SOAP_OK;
}

// ---------------------------------------------------------------------------------------------
// Writer dispatch by type id

namespace {

// Every entry receives the object as a void pointer and casts it back inside its lambda, so one
// signature serves all types.
typedef int (*Writer)(struct soap *, const void *, const char *tag, int id);

struct WriterEntry
{
  int id;
  Writer write;
};

// For the text types the address is the text itself.
int writeText(struct soap *s, const char *tag, int id, const void *p, const char *type, int t)
{
  // soap_outstring takes the address of a char pointer, so the given address, which is the text
  // itself, is put in a local pointer with constness cast away.
  char *text = const_cast<char *>(static_cast<const char *>(p));
  return soap_outstring(s, tag, id, &text, type, t);
}

// CS_WRITE builds a captureless lambda, which converts to the Writer function pointer.
// CS_WRITE_CLASS ignores resp and members, and CS_WRITE_OP uses only req and ptrId.
#define CS_WRITE(tid, call)                                                                    \
  WriterEntry{tid, [](struct soap *s, const void *p, const char *tag, int id) -> int { return call; }}
#define CS_WRITE_CLASS(cls, tid, resp, members)                                                \
  CS_WRITE(tid, static_cast<const cls *>(p)->soap_out(s, tag, id, TypeOf<cls>::name())),
#define CS_WRITE_POINTER(cls, ptrId)                                                           \
  CS_WRITE(ptrId, writePointer<cls>(s, tag, id, static_cast<cls *const *>(p), TypeOf<cls>::name())),
#define CS_WRITE_OP(op, req, ptrId) CS_WRITE_POINTER(req, ptrId)

const WriterEntry *findWriter(int t)
{
  // The table is built on the first call and then searched linearly. The first entry whose id
  // equals t wins, so a later duplicate id is never reached, and nullptr is returned when no entry
  // matches.
  static const WriterEntry table[] = {
      CS_WRITE(1, soap_outint(s, tag, id, static_cast<const int *>(p), "xsd:int", 1)),
      CS_WRITE(3, soap_outbyte(s, tag, id, static_cast<const char *>(p), "xsd:byte", 3)),
      CS_WRITE(4, writeText(s, tag, id, p, "xsd:string", 4)),
      CS_WRITE(6, writeText(s, tag, id, p, "xsd:QName", 6)),
      CS_WRITE(8, static_cast<const xsd__base64Binary *>(p)->soap_out(s, tag, id, "xsd:base64Binary")),
      CS_WRITE(9, soap_outunsignedInt(s, tag, id, static_cast<const unsigned *>(p), "xsd:unsignedInt", 9)),
      CS_WRITE(10, soap_outunsignedByte(s, tag, id, static_cast<const unsigned char *>(p), "xsd:unsignedByte", 10)),
      CS_WRITE(11, writePointer<unsigned char>(s, tag, id, static_cast<unsigned char *const *>(p), "xsd:unsignedByte")),
      CS_WRITE(12, static_cast<const xsd__hexBinary *>(p)->soap_out(s, tag, id, "xsd:hexBinary")),
      CS_WRITE(13, static_cast<const ns2__PropertyType *>(p)->soap_out(s, tag, id, TypeOf<ns2__PropertyType>::name())),
      CSERVER_CLASSES(CS_WRITE_CLASS)
      CS_WRITE(60, soap_out_std__string(s, tag, id, static_cast<const std::string *>(p), "xsd:string")),
      CS_WRITE(61, soap_out_ns2__VersionType(s, tag, id, static_cast<const std::string *>(p), "ns2:VersionType")),
      CS_WRITE(65, writePointer<std::string>(s, tag, id, static_cast<std::string *const *>(p), "xsd:string")),
      CS_WRITE(66, soap_outdateTime(s, tag, id, static_cast<const time_t *>(p), "xsd:dateTime", 66)),
      CS_WRITE(67, writePointer<time_t>(s, tag, id, static_cast<time_t *const *>(p), "xsd:dateTime")),
      CS_WRITE(71, writePointer<int>(s, tag, id, static_cast<int *const *>(p), "xsd:int")),
      CSERVER_POINTER_CLASSES(CS_WRITE_POINTER)
      CSERVER_OPERATIONS(CS_WRITE_OP)
  };
  for (const WriterEntry &e : table)
    if (e.id == t)
      return &e;
  return nullptr;
}

} // namespace

int soap_putelement(struct soap *soap, const void *ptr, const char *tag, int id, int type)
{
  // Type 0 writes nothing and succeeds.
  if (type == 0)
    return SOAP_OK;
  if (const WriterEntry *e = findWriter(type))
    return e->write(soap, ptr, tag, id);
  // A type id with no writer produces an empty element under tag instead of an error.
  return soap_element_empty(soap, tag, 0, nullptr);
}
