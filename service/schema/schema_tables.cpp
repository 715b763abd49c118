// Type tables by type id: allocation, deletion, the copy that resolves forward references, and
// the fault record with its accessors.
#include "schema_detail.h"

using namespace cserver::detail;

// The namespace table, made from namespaces.txt
#include "namespaces_table.inc"

namespace {

// What the runtime's generic callbacks need for one type id: allocation, deletion, copying,
// marking and, for lists, storing one element.
struct TypeOps
{
  int id;
  void *(*make)(struct soap *, int n, size_t *size);
  void (*destroy)(void *p, int n);  // n < 0: one object, else an array
  void (*copy)(void *p, const void *q);
  void (*mark)(struct soap *, const void *p);
  int elem;                         // lists: the element type id; else 0
  // Stores a referenced element at an index of a list; null for types that are not lists.
  void (*setAt)(void *list, size_t index, const void *q);
};

// Row functions for one type T under TypeOf<T>::id, allocating through instantiate with that id.
template <class T> struct Table
{
  static void *make(struct soap *soap, int n, size_t *size) { return instantiate<T>(soap, TypeOf<T>::id, n, size); }
  // n is the runtime's recorded size: negative for a single object, otherwise an array made with
  // new[].
  static void destroy(void *p, int n)
  {
    if (n < 0)
      delete static_cast<T *>(p);
    else
      delete[] static_cast<T *>(p);
  }
  // Plain assignment, used by soap_finsert to fill an object that waited for a reference.
  static void copy(void *p, const void *q) { *static_cast<T *>(p) = *static_cast<const T *>(q); }
  // Class types serialize themselves to mark the objects they reach; other types have nothing to
  // mark.
  static void mark(struct soap *soap, const void *p)
  {
    if constexpr (IsClass<T>::value)
      static_cast<const T *>(p)->soap_serialize(soap);
    else
    {
      (void)soap;
      (void)p;
    }
  }
  static TypeOps ops() { return TypeOps{TypeOf<T>::id, &make, &destroy, &copy, &mark, 0, nullptr}; }
};

template <class L> struct ListTable : Table<L>
{
  // A slot that waited for a referenced object; q is the address of what was read (for lists
  // of pointers, the address of the pointer to the object).
  static void setAt(void *list, size_t index, const void *q)
  {
    L &l = *static_cast<L *>(list);
    if (index >= l.size())
      return; // the element whose slot this was never got appended
    // q points to a value_type; for lists of pointers only the pointer is stored.
    l[index] = *static_cast<const typename L::value_type *>(q);
  }
  // List rows have no copy or mark, so soap_finsert uses setAt and elem for them instead.
  static TypeOps ops() { return TypeOps{TypeOf<L>::id, &Table<L>::make, &Table<L>::destroy, nullptr, nullptr, TypeOf<L>::elem, &setAt}; }
};

#define CS_OPS_CLASS(cls, tid, resp, members) Table<cls>::ops(),
#define CS_OPS_LIST(cls, listId, elemId) ListTable<std::vector<cls *>>::ops(),
#define CS_OPS_WRAPPER(op, req, ptrId) Table<__ns1__##op>::ops(),

// The table is built once on first call and then searched linearly; the first row with id t wins,
// and an unknown id gives null.
const TypeOps *findOps(int t)
{
  static const std::vector<TypeOps> table = [] {
    std::vector<TypeOps> v = {
        Table<xsd__base64Binary>::ops(),
        Table<xsd__hexBinary>::ops(),
        Table<ns2__PropertyType>::ops(),
        CSERVER_CLASSES(CS_OPS_CLASS)
        Table<std::string>::ops(),
        CSERVER_POINTER_LISTS(CS_OPS_LIST)
        ListTable<std::vector<std::string>>::ops(),
        ListTable<std::vector<xsd__base64Binary>>::ops(),
        CSERVER_OPERATIONS(CS_OPS_WRAPPER)
        Table<SOAP_ENV__Header>::ops(),
        Table<SOAP_ENV__Code>::ops(),
        Table<SOAP_ENV__Detail>::ops(),
        Table<SOAP_ENV__Reason>::ops(),
        Table<SOAP_ENV__Fault>::ops(),
    };
    // The version type is a std::string under an id of its own.
    TypeOps version = Table<std::string>::ops();
    // Only the id changes, so make still allocates under the plain string id.
    version.id = 61;
    v.push_back(version);
    return v;
  }();
  for (const TypeOps &e : table)
    if (e.id == t)
      return &e;
  return nullptr;
}

} // namespace

// Always makes one object (n = -1). An id with no row gives null.
void *soap_instantiate(struct soap *soap, int t, const char *, const char *, size_t *size)
{
  if (t == 61)
    t = 60; // made and registered as a plain string
  const TypeOps *ops = findOps(t);
  return ops ? ops->make(soap, -1, size) : nullptr;
}

// p->size is passed as n to choose delete or delete[]. A null pointer is nothing to delete, and an
// unknown type is SOAP_ERR.
int soap_fdelete(struct soap *, struct soap_clist *p)
{
  if (!p->ptr)
    return SOAP_OK;
  const TypeOps *ops = findOps(p->type);
  if (!ops)
    return SOAP_ERR;
  ops->destroy(p->ptr, p->size);
  return SOAP_OK;
}

// t is the type of the object read and tt that of the waiting target. Lists store q only when t
// equals their element type, and anything else is dropped; other types get the whole object
// assigned from q. Unknown ids and tt 160 are ignored.
void soap_finsert(struct soap *, int t, int tt, void *p, size_t index, const void *q, void **)
{
  const TypeOps *ops = findOps(tt);
  if (!ops || tt == 160)
    return;
  if (ops->setAt)
  {
    if (t == ops->elem)
      ops->setAt(p, index, q);
    return;
  }
  ops->copy(p, q);
}

// No type id counts as a base of another, so the runtime sees no derived-type relation between any
// two ids.
int soap_fbase(int, int)
{
  return 0;
}

CS_DEFINE_ALLOCATOR(struct SOAP_ENV__Header, SOAP_ENV__Header)
CS_DEFINE_ALLOCATOR(struct SOAP_ENV__Code, SOAP_ENV__Code)
CS_DEFINE_ALLOCATOR(struct SOAP_ENV__Detail, SOAP_ENV__Detail)
CS_DEFINE_ALLOCATOR(struct SOAP_ENV__Reason, SOAP_ENV__Reason)
CS_DEFINE_ALLOCATOR(struct SOAP_ENV__Fault, SOAP_ENV__Fault)

// ---------------------------------------------------------------------------------------------
// Element functions of the runtime's DOM support

void soap_markelement(struct soap *soap, const void *ptr, int type)
{
  // Only rows with a mark function, the class types, are walked; a null ptr, an unknown id or a
  // list does nothing.
  const TypeOps *ops = findOps(type);
  if (ptr && ops && ops->mark)
    ops->mark(soap, ptr);
}

void *soap_dupelement(struct soap *, const void *, int)
{
  return nullptr; // deep copies are not supported for these types
}

void soap_delelement(const void *, int)
{
}

// ---------------------------------------------------------------------------------------------
// Header and fault records made on demand

void soap_header(struct soap *soap)
{
  if (!soap->header)
    soap->header = soap_new_SOAP_ENV__Header(soap);
}

// Ensures a fault record exists; for SOAP 1.2 (version 2) it also adds Code and Reason. If
// allocation fails, soap->fault stays null and nothing else is made.
void soap_fault(struct soap *soap)
{
  if (!soap->fault && !(soap->fault = soap_new_SOAP_ENV__Fault(soap)))
    return;
  if (soap->version == 2 && !soap->fault->SOAP_ENV__Code)
    soap->fault->SOAP_ENV__Code = soap_new_SOAP_ENV__Code(soap);
  if (soap->version == 2 && !soap->fault->SOAP_ENV__Reason)
    soap->fault->SOAP_ENV__Reason = soap_new_SOAP_ENV__Reason(soap);
}

// Gives the slot for the fault code: Code's Value under SOAP 1.2 when Code exists, otherwise
// faultcode. It returns null only when no fault record could be made.
const char **soap_faultcode(struct soap *soap)
{
  soap_fault(soap);
  if (!soap->fault)
    return nullptr;
  if (soap->version == 2 && soap->fault->SOAP_ENV__Code)
    return const_cast<const char **>(&soap->fault->SOAP_ENV__Code->SOAP_ENV__Value);
  return const_cast<const char **>(&soap->fault->faultcode);
}

// Under SOAP 1.2 the subcode is a nested Code made on demand. Otherwise this returns faultcode's
// own slot, so writing a subcode there replaces the code.
const char **soap_faultsubcode(struct soap *soap)
{
  soap_fault(soap);
  if (!soap->fault)
    return nullptr;
  SOAP_ENV__Code *code = soap->fault->SOAP_ENV__Code;
  if (soap->version == 2 && code)
  {
    if (!code->SOAP_ENV__Subcode && !(code->SOAP_ENV__Subcode = soap_new_SOAP_ENV__Code(soap)))
      return nullptr;
    return const_cast<const char **>(&code->SOAP_ENV__Subcode->SOAP_ENV__Value);
  }
  return const_cast<const char **>(&soap->fault->faultcode);
}

const char **soap_faultstring(struct soap *soap)
{
  soap_fault(soap);
  if (!soap->fault)
    return nullptr;
  if (soap->version == 2 && soap->fault->SOAP_ENV__Reason)
    return const_cast<const char **>(&soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text);
  return const_cast<const char **>(&soap->fault->faultstring);
}

const char **soap_faultdetail(struct soap *soap)
{
  soap_fault(soap);
  if (!soap->fault)
    return nullptr;
  // A reference to the member pointer, so a detail made here is stored in the fault; SOAP 1.2 uses
  // SOAP_ENV__Detail, other versions detail.
  SOAP_ENV__Detail *&detail = soap->version == 2 ? soap->fault->SOAP_ENV__Detail : soap->fault->detail;
  if (!detail && !(detail = soap_new_SOAP_ENV__Detail(soap)))
    return nullptr;
  return const_cast<const char **>(&detail->__any);
}

// The check forms look without making anything.
const char **soap_check_faultsubcode(struct soap *soap)
{
  if (soap->version == 2 && soap->fault && soap->fault->SOAP_ENV__Code && soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode)
    return const_cast<const char **>(&soap->fault->SOAP_ENV__Code->SOAP_ENV__Subcode->SOAP_ENV__Value);
  return nullptr;
}

const char **soap_check_faultdetail(struct soap *soap)
{
  if (!soap->fault)
    return nullptr;
  SOAP_ENV__Detail *detail = soap->version == 2 ? soap->fault->SOAP_ENV__Detail : soap->fault->detail;
  return detail ? const_cast<const char **>(&detail->__any) : nullptr;
}

// Uses the check form, so asking for the subcode creates nothing.
const char *soap_fault_subcode(struct soap *soap)
{
  const char **s = soap_check_faultsubcode(soap);
  return s ? *s : nullptr;
}

const char *soap_fault_string(struct soap *soap)
{
  // Unlike the subcode and detail getters, this uses the creating form, so it can make the fault
  // record and, for SOAP 1.2, its Code and Reason.
  const char **s = soap_faultstring(soap);
  return s ? *s : nullptr;
}

const char *soap_fault_detail(struct soap *soap)
{
  const char **s = soap_check_faultdetail(soap);
  return s ? *s : nullptr;
}
