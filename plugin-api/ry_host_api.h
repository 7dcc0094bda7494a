/* The host operation table: the one way a plugin calls the host.
 *
 * New operations go at the end only. A plugin built against an older table must keep working
 * with a newer host: never move, remove or retype a slot; add a slot after the last one, raise
 * RY_HOST_API_SLOT_COUNT, and let plugins test size before they call it.
 *
 * Every Plugin object body carries the address of the one RyHostApi of the host (host_api, at
 * offset 16). The table is constant for the life of the process, also after the plugin it was
 * given to has been unloaded; any plugin thread may call any slot at any time. size is the
 * table's size in bytes (568: 8 + 70 slots of 8 bytes), from which a plugin can derive the number
 * of slots. A slot whose operation this host does not provide is null: test before calling.
 *
 * ctx is the caller's own Plugin object body. The host ignores it except in RegisterInterface
 * (the owner of the new interface), LoadSecondaryPlugins and UnloadSecondaryPlugins (only the
 * main plugin may call them) and WriteLogRecordV (the plugin a record speaks for; null for none).
 * Slots that take a Plugin object or a Logger object refuse an object of another type.
 *
 * Spans are passed by address; a string object may be given wherever a span is expected. Lengths
 * of text are in bytes for both encodings. Every operation that returns a RyStatus sets its out
 * parameters to null or 0 first, so a failed call leaves no stale result.
 */
#ifndef RY_HOST_API_H_
#define RY_HOST_API_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "ry_alloc.h"
#include "ry_assert.h"
#include "ry_guid.h"
#include "ry_levels.h"
#include "ry_plugin.h"
#include "ry_string_span.h"
#include "ry_strings.h"
#include "ry_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A UTF-16 code unit as the format text of AppendFormatUtf16 holds it. */
#ifdef __cplusplus
typedef char16_t RyChar16;
#else
typedef uint16_t RyChar16;
#endif

/* An event handle. */
typedef void* RyHandle;

/* A log record; its layout is declared with the log rings. */
struct RyLogRecord;

/* The reader's callback: called once per record, on the reader's thread, with a record in offset
 * form that lives only for the call (copy what you keep, for example by unpacking it). Only the
 * low 8 bits of the result count: not 0 stops the drain after this record. */
typedef int32_t (*RyLogRecordCallback)(void* user, const struct RyLogRecord* record, uint32_t size);

/* The operation of each slot, in slot order. */
typedef uint32_t (*RyFreeMemoryFn)(RyPluginObject* ctx, void* pointer);
typedef void* (*RyAllocateMemoryFn)(RyPluginObject* ctx, uint64_t size, RyAllocTag tag);
typedef int32_t (*RyReleaseObjectFn)(void* body);
typedef int32_t (*RyRetainObjectFn)(void* body);
typedef int32_t (*RyRetainWeakReferenceFn)(void* body, void** out_weak);
typedef int32_t (*RyReleaseWeakReferenceFn)(void* weak);
typedef int32_t (*RyUpgradeWeakReferenceFn)(void* weak, void** out_body);
/* CreateType takes one of the type table's 256 slots for the life of the process: a type is
 * never unregistered, and the slot stays taken when the caller releases its reference. The host
 * holds 7 slots, so a plugin that registers a type at every load can be loaded about 249 times;
 * register once per process (keep the Type object in a static) and reuse it on a later load. */
typedef RyStatus (*RyCreateTypeFn)(RyPluginObject* ctx, const RyStringSpan* name,
                                   const RyTypeDescriptor* descriptor, RyTypeObject** out);
typedef RyStatus (*RyCreateObjectFn)(RyPluginObject* ctx, RyTypeObject* type, uint64_t body_size,
                                     RyAllocTag tag, void** out, uint64_t construct_argument);
typedef RyTypeObject* (*RyGetObjectTypeFn)(void* body);
typedef void* (*RyGetObjectPrefixFn)(void* body);
typedef uint64_t (*RyGetObjectAllocationSizeFn)(const RyTypeObject* type, uint64_t body_size);
typedef RyStatus (*RyRegisterInterfaceFn)(RyPluginObject* ctx,
                                          const RyInterfaceDescriptor* descriptor);
typedef RyStatus (*RyFindInterfaceFn)(const void* identity, const RyGuid* interface_guid,
                                      RyInterfaceDescriptor** out);
typedef RyStatus (*RyLoadPluginFn)(RyPluginObject* ctx, RyStringObject* name,
                                   RyStringObject* module_path, uint64_t ignored,
                                   RyPluginObject** out);
typedef RyStatus (*RyUnloadPluginFn)(RyPluginObject* ctx, RyPluginObject* plugin);
typedef RyStatus (*RyLoadSecondaryPluginsFn)(RyPluginObject* ctx, uint32_t count,
                                             RyStringObject* const* args,
                                             RyPluginLoadCallback callback, uintptr_t context);
typedef RyStatus (*RyUnloadSecondaryPluginsFn)(RyPluginObject* ctx);
typedef RyStatus (*RyCreateStringUtf8Fn)(RyPluginObject* ctx, const RyStringSpan* source,
                                         uint64_t reserved, RyStringObject** out, RyAllocTag tag);
typedef RyStatus (*RyCreateStringUtf16Fn)(RyPluginObject* ctx, const RyStringSpan* source,
                                          uint64_t reserved, RyStringObject** out, RyAllocTag tag);
typedef uint32_t (*RyEqualStringsUtf8Fn)(const RyStringSpan* a, const RyStringSpan* b,
                                         uint32_t case_flag);
typedef uint32_t (*RyEqualStringsUtf16Fn)(const RyStringSpan* a, const RyStringSpan* b,
                                          uint32_t case_flag);
typedef uint64_t (*RyFindStringUtf8Fn)(const RyStringSpan* text, const RyStringSpan* pattern,
                                       uint32_t case_flag);
typedef uint64_t (*RyFindStringUtf16Fn)(const RyStringSpan* text, const RyStringSpan* pattern,
                                        uint32_t case_flag);
typedef uint64_t (*RyFindLastStringUtf8Fn)(const RyStringSpan* text, const RyStringSpan* pattern,
                                           uint32_t case_flag);
typedef uint64_t (*RyFindLastStringUtf16Fn)(const RyStringSpan* text, const RyStringSpan* pattern,
                                            uint32_t case_flag);
typedef RyStatus (*RySplitAtFirstUtf8Fn)(const RyStringSpan* text, const RyStringSpan* separator,
                                         uint32_t case_flag, RyStringSpan* head,
                                         RyStringSpan* tail);
typedef RyStatus (*RySplitAtFirstUtf16Fn)(const RyStringSpan* text, const RyStringSpan* separator,
                                          uint32_t case_flag, RyStringSpan* head,
                                          RyStringSpan* tail);
typedef RyStatus (*RySplitAtLastUtf8Fn)(const RyStringSpan* text, const RyStringSpan* separator,
                                        uint32_t case_flag, RyStringSpan* head, RyStringSpan* tail);
typedef RyStatus (*RySplitAtLastUtf16Fn)(const RyStringSpan* text, const RyStringSpan* separator,
                                         uint32_t case_flag, RyStringSpan* head,
                                         RyStringSpan* tail);
typedef RyStatus (*RyInitStringBuilderUtf8Fn)(RyPluginObject* ctx, RyStringBuilder* builder,
                                              uint64_t capacity, RyAllocTag tag);
typedef RyStatus (*RyInitStringBuilderUtf16Fn)(RyPluginObject* ctx, RyStringBuilder* builder,
                                               uint64_t capacity, RyAllocTag tag);
typedef int32_t (*RyReleaseStringBuilderUtf8Fn)(RyStringBuilder* builder);
typedef int32_t (*RyReleaseStringBuilderUtf16Fn)(RyStringBuilder* builder);
typedef RyStatus (*RyAppendStringUtf8Fn)(RyStringBuilder* builder, const RyStringSpan* text);
typedef RyStatus (*RyAppendStringUtf16Fn)(RyStringBuilder* builder, const RyStringSpan* text);
typedef RyStatus (*RyAppendRepeatedUtf8Fn)(RyStringBuilder* builder, uint32_t value,
                                           uint64_t count);
typedef RyStatus (*RyAppendRepeatedUtf16Fn)(RyStringBuilder* builder, uint32_t value,
                                            uint64_t count);
typedef RyStatus (*RyAppendFormatUtf8Fn)(RyStringBuilder* builder, const char* format,
                                         va_list args);
typedef RyStatus (*RyAppendFormatUtf16Fn)(RyStringBuilder* builder, const RyChar16* format,
                                          va_list args);
typedef RyStatus (*RyConvertUtf8ToUtf16Fn)(RyPluginObject* ctx, uint32_t flags,
                                           const RyStringSpan* source, RyStringObject** out,
                                           RyAllocTag tag);
typedef RyStatus (*RyConvertUtf16ToUtf8Fn)(RyPluginObject* ctx, uint32_t flags,
                                           const RyStringSpan* source, RyStringObject** out,
                                           RyAllocTag tag);
typedef uint32_t (*RyValidateUtf8Fn)(const RyStringSpan* text);
typedef uint32_t (*RyValidateUtf16Fn)(const RyStringSpan* text);
typedef RyStatus (*RyReplaceStringsUtf8Fn)(RyPluginObject* ctx, const RyStringSpan* text,
                                           const RyReplacementRule* rules, uint32_t count,
                                           RyStringObject** out, RyAllocTag tag);
typedef RyStatus (*RyReplaceStringsUtf16Fn)(RyPluginObject* ctx, const RyStringSpan* text,
                                            const RyReplacementRule* rules, uint32_t count,
                                            RyStringObject** out, RyAllocTag tag);
typedef RyStatus (*RyReplaceStringUtf8Fn)(RyPluginObject* ctx, const RyStringSpan* text,
                                          uint32_t case_flag, const RyStringSpan* pattern,
                                          const RyStringSpan* replacement, RyStringObject** out,
                                          RyAllocTag tag);
typedef RyStatus (*RyReplaceStringUtf16Fn)(RyPluginObject* ctx, const RyStringSpan* text,
                                           uint32_t case_flag, const RyStringSpan* pattern,
                                           const RyStringSpan* replacement, RyStringObject** out,
                                           RyAllocTag tag);
typedef RyStatus (*RySanitizeStringUtf8Fn)(RyPluginObject* ctx, const RyStringSpan* text,
                                           const RyReplacementRule* rules, uint32_t count,
                                           RyStringObject** out, RyAllocTag tag);
typedef RyStatus (*RySanitizeStringUtf16Fn)(RyPluginObject* ctx, const RyStringSpan* text,
                                            const RyReplacementRule* rules, uint32_t count,
                                            RyStringObject** out, RyAllocTag tag);
typedef RyStatus (*RyCreateSyncEventFn)(RyPluginObject* ctx, RyHandle* out, uint32_t auto_reset,
                                        uint32_t initially_signalled);
typedef int32_t (*RyCloseSyncEventFn)(RyHandle handle);
typedef int32_t (*RySetSyncEventFn)(RyHandle event);
typedef int32_t (*RyResetSyncEventFn)(RyHandle event);
typedef uint32_t (*RyIsSyncEventSetFn)(RyHandle event);
/* Waits (here and RyWaitForLogRecordsFn): timeout_ms is in milliseconds; every value from
 * 0xFFFFFFFF up waits without a time-out. */
typedef RyStatus (*RyWaitForSyncEventFn)(RyHandle handle, uint32_t flag, uint64_t timeout_ms);
typedef RyStatus (*RyWaitForAnySyncEventFn)(const RyHandle* handles, uint32_t count, uint32_t flag,
                                            uint32_t* out_index, uint64_t timeout_ms);
typedef void (*RyWriteLogRecordVFn)(RyPluginObject* ctx, uint32_t category, uint32_t level,
                                    uint32_t flags, const char* source, uint32_t source_number,
                                    const char* format, va_list args);
typedef RyStatus (*RyCreateLoggerFn)(RyPluginObject* ctx, void** out_logger, uint32_t size);
typedef RyStatus (*RyAttachLoggerFn)(RyPluginObject* ctx, void* logger);
typedef void (*RyDetachLoggerFn)(RyPluginObject* ctx, void* logger);
typedef uint32_t (*RyWaitForLogRecordsFn)(RyPluginObject* ctx, void* logger, RyHandle second,
                                          uint64_t timeout_ms);
typedef uint32_t (*RyReadLogRecordsFn)(RyPluginObject* ctx, void* logger,
                                       RyLogRecordCallback callback, void* user);
typedef RyStatus (*RyUnpackLogRecordFn)(const struct RyLogRecord* source, uint32_t source_size,
                                        struct RyLogRecord* destination, uint32_t destination_size,
                                        uint32_t options);
typedef RyStatus (*RyPackLogRecordFn)(struct RyLogRecord* record, uint32_t size);
typedef RyStatus (*RySetThreadNameFn)(const RyStringSpan* name);
/* out receives 16 bytes in RFC 9562 octet order (version in octet 6, variant in octet 8), not in
 * the little-endian field layout of a GUID; print them octet by octet, 0 to 15. */
typedef RyStatus (*RyGenerateUuidFn)(uint32_t version, uint8_t* out);
typedef RyStatus (*RyReadEnvironmentVariableFn)(RyPluginObject* ctx, const RyStringSpan* name,
                                                RyStringObject** out, RyAllocTag tag);
typedef RyStatus (*RyWriteEnvironmentVariableFn)(const RyStringSpan* name,
                                                 const RyStringSpan* value);
typedef RyStatus (*RyDeleteEnvironmentVariableFn)(const RyStringSpan* name);

#define RY_HOST_API_SLOT_COUNT 70u
#define RY_HOST_API_SIZE (8u + RY_HOST_API_SLOT_COUNT * 8u)

typedef struct RyHostApi {
  uint64_t size;                                           /* RY_HOST_API_SIZE */
  RyFreeMemoryFn FreeMemory;                               /* slot 0 */
  RyAllocateMemoryFn AllocateMemory;                       /* slot 1 */
  RyReleaseObjectFn ReleaseObject;                         /* slot 2 */
  RyRetainObjectFn RetainObject;                           /* slot 3 */
  RyRetainWeakReferenceFn RetainWeakReference;             /* slot 4 */
  RyReleaseWeakReferenceFn ReleaseWeakReference;           /* slot 5 */
  RyUpgradeWeakReferenceFn UpgradeWeakReference;           /* slot 6 */
  RyCreateTypeFn CreateType;                               /* slot 7 */
  RyCreateObjectFn CreateObject;                           /* slot 8 */
  RyGetObjectTypeFn GetObjectType;                         /* slot 9 */
  RyGetObjectPrefixFn GetObjectPrefix;                     /* slot 10 */
  RyGetObjectAllocationSizeFn GetObjectAllocationSize;     /* slot 11 */
  RyRegisterInterfaceFn RegisterInterface;                 /* slot 12 */
  RyFindInterfaceFn FindInterface;                         /* slot 13 */
  RyLoadPluginFn LoadPlugin;                               /* slot 14 */
  RyUnloadPluginFn UnloadPlugin;                           /* slot 15 */
  RyLoadSecondaryPluginsFn LoadSecondaryPlugins;           /* slot 16 */
  RyUnloadSecondaryPluginsFn UnloadSecondaryPlugins;       /* slot 17 */
  RyCreateStringUtf8Fn CreateStringUtf8;                   /* slot 18 */
  RyCreateStringUtf16Fn CreateStringUtf16;                 /* slot 19 */
  RyEqualStringsUtf8Fn EqualStringsUtf8;                   /* slot 20 */
  RyEqualStringsUtf16Fn EqualStringsUtf16;                 /* slot 21 */
  RyFindStringUtf8Fn FindStringUtf8;                       /* slot 22 */
  RyFindStringUtf16Fn FindStringUtf16;                     /* slot 23 */
  RyFindLastStringUtf8Fn FindLastStringUtf8;               /* slot 24 */
  RyFindLastStringUtf16Fn FindLastStringUtf16;             /* slot 25 */
  RySplitAtFirstUtf8Fn SplitAtFirstUtf8;                   /* slot 26 */
  RySplitAtFirstUtf16Fn SplitAtFirstUtf16;                 /* slot 27 */
  RySplitAtLastUtf8Fn SplitAtLastUtf8;                     /* slot 28 */
  RySplitAtLastUtf16Fn SplitAtLastUtf16;                   /* slot 29 */
  RyInitStringBuilderUtf8Fn InitStringBuilderUtf8;         /* slot 30 */
  RyInitStringBuilderUtf16Fn InitStringBuilderUtf16;       /* slot 31 */
  RyReleaseStringBuilderUtf8Fn ReleaseStringBuilderUtf8;   /* slot 32 */
  RyReleaseStringBuilderUtf16Fn ReleaseStringBuilderUtf16; /* slot 33 */
  RyAppendStringUtf8Fn AppendStringUtf8;                   /* slot 34 */
  RyAppendStringUtf16Fn AppendStringUtf16;                 /* slot 35 */
  RyAppendRepeatedUtf8Fn AppendRepeatedUtf8;               /* slot 36 */
  RyAppendRepeatedUtf16Fn AppendRepeatedUtf16;             /* slot 37 */
  RyAppendFormatUtf8Fn AppendFormatUtf8;                   /* slot 38 */
  RyAppendFormatUtf16Fn AppendFormatUtf16;                 /* slot 39 */
  RyConvertUtf8ToUtf16Fn ConvertUtf8ToUtf16;               /* slot 40 */
  RyConvertUtf16ToUtf8Fn ConvertUtf16ToUtf8;               /* slot 41 */
  RyValidateUtf8Fn ValidateUtf8;                           /* slot 42 */
  RyValidateUtf16Fn ValidateUtf16;                         /* slot 43 */
  RyReplaceStringsUtf8Fn ReplaceStringsUtf8;               /* slot 44 */
  RyReplaceStringsUtf16Fn ReplaceStringsUtf16;             /* slot 45 */
  RyReplaceStringUtf8Fn ReplaceStringUtf8;                 /* slot 46 */
  RyReplaceStringUtf16Fn ReplaceStringUtf16;               /* slot 47 */
  RySanitizeStringUtf8Fn SanitizeStringUtf8;               /* slot 48 */
  RySanitizeStringUtf16Fn SanitizeStringUtf16;             /* slot 49 */
  RyCreateSyncEventFn CreateSyncEvent;                     /* slot 50 */
  RyCloseSyncEventFn CloseSyncEvent;                       /* slot 51 */
  RySetSyncEventFn SetSyncEvent;                           /* slot 52 */
  RyResetSyncEventFn ResetSyncEvent;                       /* slot 53 */
  RyIsSyncEventSetFn IsSyncEventSet;                       /* slot 54 */
  RyWaitForSyncEventFn WaitForSyncEvent;                   /* slot 55 */
  RyWaitForAnySyncEventFn WaitForAnySyncEvent;             /* slot 56 */
  RyWriteLogRecordVFn WriteLogRecordV;                     /* slot 57 */
  RyCreateLoggerFn CreateLogger;                           /* slot 58 */
  RyAttachLoggerFn AttachLogger;                           /* slot 59 */
  RyDetachLoggerFn DetachLogger;                           /* slot 60 */
  RyWaitForLogRecordsFn WaitForLogRecords;                 /* slot 61 */
  RyReadLogRecordsFn ReadLogRecords;                       /* slot 62 */
  RyUnpackLogRecordFn UnpackLogRecord;                     /* slot 63 */
  RyPackLogRecordFn PackLogRecord;                         /* slot 64 */
  RySetThreadNameFn SetThreadName;                         /* slot 65 */
  RyGenerateUuidFn GenerateUuid;                           /* slot 66 */
  RyReadEnvironmentVariableFn ReadEnvironmentVariable;     /* slot 67 */
  RyWriteEnvironmentVariableFn WriteEnvironmentVariable;   /* slot 68 */
  RyDeleteEnvironmentVariableFn DeleteEnvironmentVariable; /* slot 69 */
} RyHostApi;

#ifdef __cplusplus
}
#endif

/* Slot n lies at offset 8 + 8 n. */
#define RY_HOST_API_SLOT_AT(field, n) \
  RY_STATIC_ASSERT(offsetof(RyHostApi, field) == 8u + 8u * (n), #field " is slot " #n)

RY_STATIC_ASSERT(sizeof(RyHostApi) == RY_HOST_API_SIZE, "RyHostApi is 568 bytes");
RY_STATIC_ASSERT(RY_HOST_API_SIZE == 568u, "70 slots behind the size field");
RY_STATIC_ASSERT(offsetof(RyHostApi, size) == 0, "size at 0");
RY_HOST_API_SLOT_AT(FreeMemory, 0);
RY_HOST_API_SLOT_AT(AllocateMemory, 1);
RY_HOST_API_SLOT_AT(ReleaseObject, 2);
RY_HOST_API_SLOT_AT(RetainObject, 3);
RY_HOST_API_SLOT_AT(RetainWeakReference, 4);
RY_HOST_API_SLOT_AT(ReleaseWeakReference, 5);
RY_HOST_API_SLOT_AT(UpgradeWeakReference, 6);
RY_HOST_API_SLOT_AT(CreateType, 7);
RY_HOST_API_SLOT_AT(CreateObject, 8);
RY_HOST_API_SLOT_AT(GetObjectType, 9);
RY_HOST_API_SLOT_AT(GetObjectPrefix, 10);
RY_HOST_API_SLOT_AT(GetObjectAllocationSize, 11);
RY_HOST_API_SLOT_AT(RegisterInterface, 12);
RY_HOST_API_SLOT_AT(FindInterface, 13);
RY_HOST_API_SLOT_AT(LoadPlugin, 14);
RY_HOST_API_SLOT_AT(UnloadPlugin, 15);
RY_HOST_API_SLOT_AT(LoadSecondaryPlugins, 16);
RY_HOST_API_SLOT_AT(UnloadSecondaryPlugins, 17);
RY_HOST_API_SLOT_AT(CreateStringUtf8, 18);
RY_HOST_API_SLOT_AT(CreateStringUtf16, 19);
RY_HOST_API_SLOT_AT(EqualStringsUtf8, 20);
RY_HOST_API_SLOT_AT(EqualStringsUtf16, 21);
RY_HOST_API_SLOT_AT(FindStringUtf8, 22);
RY_HOST_API_SLOT_AT(FindStringUtf16, 23);
RY_HOST_API_SLOT_AT(FindLastStringUtf8, 24);
RY_HOST_API_SLOT_AT(FindLastStringUtf16, 25);
RY_HOST_API_SLOT_AT(SplitAtFirstUtf8, 26);
RY_HOST_API_SLOT_AT(SplitAtFirstUtf16, 27);
RY_HOST_API_SLOT_AT(SplitAtLastUtf8, 28);
RY_HOST_API_SLOT_AT(SplitAtLastUtf16, 29);
RY_HOST_API_SLOT_AT(InitStringBuilderUtf8, 30);
RY_HOST_API_SLOT_AT(InitStringBuilderUtf16, 31);
RY_HOST_API_SLOT_AT(ReleaseStringBuilderUtf8, 32);
RY_HOST_API_SLOT_AT(ReleaseStringBuilderUtf16, 33);
RY_HOST_API_SLOT_AT(AppendStringUtf8, 34);
RY_HOST_API_SLOT_AT(AppendStringUtf16, 35);
RY_HOST_API_SLOT_AT(AppendRepeatedUtf8, 36);
RY_HOST_API_SLOT_AT(AppendRepeatedUtf16, 37);
RY_HOST_API_SLOT_AT(AppendFormatUtf8, 38);
RY_HOST_API_SLOT_AT(AppendFormatUtf16, 39);
RY_HOST_API_SLOT_AT(ConvertUtf8ToUtf16, 40);
RY_HOST_API_SLOT_AT(ConvertUtf16ToUtf8, 41);
RY_HOST_API_SLOT_AT(ValidateUtf8, 42);
RY_HOST_API_SLOT_AT(ValidateUtf16, 43);
RY_HOST_API_SLOT_AT(ReplaceStringsUtf8, 44);
RY_HOST_API_SLOT_AT(ReplaceStringsUtf16, 45);
RY_HOST_API_SLOT_AT(ReplaceStringUtf8, 46);
RY_HOST_API_SLOT_AT(ReplaceStringUtf16, 47);
RY_HOST_API_SLOT_AT(SanitizeStringUtf8, 48);
RY_HOST_API_SLOT_AT(SanitizeStringUtf16, 49);
RY_HOST_API_SLOT_AT(CreateSyncEvent, 50);
RY_HOST_API_SLOT_AT(CloseSyncEvent, 51);
RY_HOST_API_SLOT_AT(SetSyncEvent, 52);
RY_HOST_API_SLOT_AT(ResetSyncEvent, 53);
RY_HOST_API_SLOT_AT(IsSyncEventSet, 54);
RY_HOST_API_SLOT_AT(WaitForSyncEvent, 55);
RY_HOST_API_SLOT_AT(WaitForAnySyncEvent, 56);
RY_HOST_API_SLOT_AT(WriteLogRecordV, 57);
RY_HOST_API_SLOT_AT(CreateLogger, 58);
RY_HOST_API_SLOT_AT(AttachLogger, 59);
RY_HOST_API_SLOT_AT(DetachLogger, 60);
RY_HOST_API_SLOT_AT(WaitForLogRecords, 61);
RY_HOST_API_SLOT_AT(ReadLogRecords, 62);
RY_HOST_API_SLOT_AT(UnpackLogRecord, 63);
RY_HOST_API_SLOT_AT(PackLogRecord, 64);
RY_HOST_API_SLOT_AT(SetThreadName, 65);
RY_HOST_API_SLOT_AT(GenerateUuid, 66);
RY_HOST_API_SLOT_AT(ReadEnvironmentVariable, 67);
RY_HOST_API_SLOT_AT(WriteEnvironmentVariable, 68);
RY_HOST_API_SLOT_AT(DeleteEnvironmentVariable, 69);

#undef RY_HOST_API_SLOT_AT

#endif /* RY_HOST_API_H_ */
