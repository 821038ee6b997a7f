/* Preprocessor helpers for the function table (kolvane_dll_functions.h): each turns the argument
 * triples of one entry, (direction, type, name), into a comma-separated list. Entries have one to six
 * arguments. Plain C99 and C++; MSVC needs its conforming preprocessor (/Zc:preprocessor). */
#ifndef KOLVANE_DLL_PP_H
#define KOLVANE_DLL_PP_H

#define KVL_PP_COUNT(...) KVL_PP_COUNT_(__VA_ARGS__, 6, 5, 4, 3, 2, 1, 0)
#define KVL_PP_COUNT_(a1, a2, a3, a4, a5, a6, n, ...) n
#define KVL_PP_CAT(a, b) KVL_PP_CAT_(a, b)
#define KVL_PP_CAT_(a, b) a##b

/* KVL_PP_MAP(m, triples...): m(direction, type, name) for each triple, separated by commas. */
#define KVL_PP_MAP(m, ...) KVL_PP_CAT(KVL_PP_MAP_, KVL_PP_COUNT(__VA_ARGS__))(m, __VA_ARGS__)
#define KVL_PP_MAP_1(m, a) m a
#define KVL_PP_MAP_2(m, a, ...) m a, KVL_PP_MAP_1(m, __VA_ARGS__)
#define KVL_PP_MAP_3(m, a, ...) m a, KVL_PP_MAP_2(m, __VA_ARGS__)
#define KVL_PP_MAP_4(m, a, ...) m a, KVL_PP_MAP_3(m, __VA_ARGS__)
#define KVL_PP_MAP_5(m, a, ...) m a, KVL_PP_MAP_4(m, __VA_ARGS__)
#define KVL_PP_MAP_6(m, a, ...) m a, KVL_PP_MAP_5(m, __VA_ARGS__)

#define KVL_PP_PARAM_(dir, type, name) type name
#define KVL_PP_NAME_(dir, type, name) name
#define KVL_PP_TYPE_(dir, type, name) type

/* "int32_t mode, uint32_t* handle" */
#define KVL_PP_PARAMS(...) KVL_PP_MAP(KVL_PP_PARAM_, __VA_ARGS__)
/* "mode, handle" */
#define KVL_PP_NAMES(...) KVL_PP_MAP(KVL_PP_NAME_, __VA_ARGS__)
/* "int32_t, uint32_t*" */
#define KVL_PP_TYPES(...) KVL_PP_MAP(KVL_PP_TYPE_, __VA_ARGS__)

#endif
