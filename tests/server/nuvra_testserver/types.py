"""Column types: from an SQL type text to the column definition a server sends.

`field_for_type` turns a type as written in CREATE TABLE ("int(11) unsigned",
"varchar(40)", "decimal(10,2)", "enum('a','b')", ...) into the type code,
width, flags, character-set number and decimals of the column definition
packet, the way a server describes such a column in a SELECT result.
"""

import re

# Type codes.
T_DECIMAL, T_TINY, T_SHORT, T_LONG, T_FLOAT, T_DOUBLE, T_NULL = 0, 1, 2, 3, 4, 5, 6
T_TIMESTAMP, T_LONGLONG, T_INT24, T_DATE, T_TIME, T_DATETIME = 7, 8, 9, 10, 11, 12
T_YEAR, T_NEWDATE, T_VARCHAR, T_BIT = 13, 14, 15, 16
T_JSON, T_NEWDECIMAL, T_ENUM, T_SET = 245, 246, 247, 248
T_TINY_BLOB, T_MEDIUM_BLOB, T_LONG_BLOB, T_BLOB = 249, 250, 251, 252
T_VAR_STRING, T_STRING, T_GEOMETRY = 253, 254, 255

# Column flag bits.
NOT_NULL_FLAG = 1
PRI_KEY_FLAG = 2
UNIQUE_KEY_FLAG = 4
MULTIPLE_KEY_FLAG = 8
BLOB_FLAG = 16
UNSIGNED_FLAG = 32
ZEROFILL_FLAG = 64
BINARY_FLAG = 128
ENUM_FLAG = 256
AUTO_INCREMENT_FLAG = 512
TIMESTAMP_FLAG = 1024
SET_FLAG = 2048
NO_DEFAULT_VALUE_FLAG = 4096
ON_UPDATE_NOW_FLAG = 8192
NUM_FLAG = 32768

BINARY_CHARSET = 63

# Character-set numbers this server knows by name, with the longest
# character in bytes (the column width is counted in bytes).
CHARSETS = {
    'latin1': (8, 1), 'latin1_swedish_ci': (8, 1), 'latin1_bin': (47, 1),
    'latin1_german2_ci': (31, 1),
    'utf8': (33, 3), 'utf8_general_ci': (33, 3), 'utf8_bin': (83, 3),
    'utf8mb3': (33, 3), 'utf8mb3_general_ci': (33, 3), 'utf8_unicode_ci': (192, 3),
    'utf8mb4': (45, 4), 'utf8mb4_general_ci': (45, 4), 'utf8mb4_bin': (46, 4),
    'utf8mb4_unicode_ci': (224, 4),
    'ucs2': (35, 2), 'ucs2_general_ci': (35, 2), 'utf16': (54, 4), 'utf16_general_ci': (54, 4),
    'utf32': (60, 4), 'utf32_general_ci': (60, 4), 'binary': (63, 1),
    'big5': (1, 2), 'sjis': (13, 2), 'gbk': (28, 2), 'ujis': (12, 3), 'euckr': (19, 2),
}
MAXLEN_BY_NUMBER = {n: m for n, m in CHARSETS.values()}


def charset_number(name_or_number):
    if isinstance(name_or_number, int):
        return name_or_number
    return CHARSETS.get(str(name_or_number).lower(), (33, 3))[0]


_INT_TYPES = {
    'tinyint': (T_TINY, 4), 'smallint': (T_SHORT, 6), 'mediumint': (T_INT24, 9),
    'int': (T_LONG, 11), 'integer': (T_LONG, 11), 'bigint': (T_LONGLONG, 20),
    'bool': (T_TINY, 1), 'boolean': (T_TINY, 1),
}
_TEXT_LENGTHS = {'tinytext': 255, 'text': 65535, 'mediumtext': 16777215,
                 'longtext': 4294967295}
_BLOB_LENGTHS = {'tinyblob': 255, 'blob': 65535, 'mediumblob': 16777215,
                 'longblob': 4294967295}

_TYPE_RE = re.compile(r"\s*([a-zA-Z]+)\s*(?:\(([^)]*)\))?\s*(.*)$", re.S)


def split_type(type_text):
    """("varchar", "40", "character set utf8") from "varchar(40) character set utf8"."""
    m = _TYPE_RE.match(type_text)
    if not m:
        return type_text.strip().lower(), None, ''
    return m.group(1).lower(), m.group(2), m.group(3)


def enum_values(args):
    """The quoted values of an ENUM or SET argument list."""
    vals = []
    for m in re.finditer(r"'((?:[^'\\]|\\.|'')*)'", args or ''):
        vals.append(m.group(1).replace("''", "'"))
    return vals


class FieldInfo:
    """What a column definition packet says about one column."""

    __slots__ = ('type', 'length', 'flags', 'charsetnr', 'decimals')

    def __init__(self, type_code, length, flags, charsetnr, decimals):
        self.type = type_code
        self.length = length
        self.flags = flags
        self.charsetnr = charsetnr
        self.decimals = decimals

    def __repr__(self):
        return 'FieldInfo(%d, %d, %#x, %d, %d)' % (
            self.type, self.length, self.flags, self.charsetnr, self.decimals)


def field_for_type(type_text, text_charset=33, nullable=True):
    """Column-definition values for an SQL type text.

    `text_charset` is the character-set number of the table's text columns
    (a "character set X" or "collate X" clause in the type overrides it).
    """
    base, args, rest = split_type(type_text)
    rest_l = rest.lower()
    flags = 0 if nullable else NOT_NULL_FLAG
    if 'unsigned' in rest_l:
        flags |= UNSIGNED_FLAG
    if 'zerofill' in rest_l:
        flags |= ZEROFILL_FLAG | UNSIGNED_FLAG
    m = re.search(r'(?:character set|charset|collate)\s+(\w+)', rest_l)
    if m:
        text_charset = charset_number(m.group(1))
    maxlen = MAXLEN_BY_NUMBER.get(text_charset, 3)

    def num_arg(i, default):
        parts = (args or '').split(',')
        try:
            return int(parts[i])
        except (IndexError, ValueError):
            return default

    if base in _INT_TYPES:
        code, width = _INT_TYPES[base]
        width = num_arg(0, width)
        if flags & UNSIGNED_FLAG and args is None and base != 'bigint':
            width -= 1
        return FieldInfo(code, width, flags | NUM_FLAG, BINARY_CHARSET, 0)
    if base in ('decimal', 'numeric', 'dec', 'fixed'):
        prec = num_arg(0, 10)
        scale = num_arg(1, 0)
        width = prec + (1 if scale else 0) + (0 if flags & UNSIGNED_FLAG else 1)
        return FieldInfo(T_NEWDECIMAL, width, flags | NUM_FLAG, BINARY_CHARSET, scale)
    if base == 'float':
        return FieldInfo(T_FLOAT, num_arg(0, 12), flags | NUM_FLAG, BINARY_CHARSET,
                         num_arg(1, 31))
    if base in ('double', 'real'):
        return FieldInfo(T_DOUBLE, num_arg(0, 22), flags | NUM_FLAG, BINARY_CHARSET,
                         num_arg(1, 31))
    if base == 'bit':
        return FieldInfo(T_BIT, num_arg(0, 1), flags | UNSIGNED_FLAG, BINARY_CHARSET, 0)
    if base == 'date':
        return FieldInfo(T_DATE, 10, flags | BINARY_FLAG, BINARY_CHARSET, 0)
    if base in ('datetime', 'timestamp', 'time'):
        fsp = num_arg(0, 0)
        width = {'time': 10}.get(base, 19) + (fsp + 1 if fsp else 0)
        code = {'datetime': T_DATETIME, 'timestamp': T_TIMESTAMP, 'time': T_TIME}[base]
        extra = BINARY_FLAG
        if base == 'timestamp':
            extra |= TIMESTAMP_FLAG
        return FieldInfo(code, width, flags | extra, BINARY_CHARSET, fsp)
    if base == 'year':
        return FieldInfo(T_YEAR, 4, flags | UNSIGNED_FLAG | ZEROFILL_FLAG | NUM_FLAG,
                         BINARY_CHARSET, 0)
    if base in ('char', 'varchar'):
        n = num_arg(0, 1)
        code = T_STRING if base == 'char' else T_VAR_STRING
        if 'binary' in rest_l.split():
            flags |= BINARY_FLAG
        return FieldInfo(code, n * maxlen, flags, text_charset, 0)
    if base in ('binary', 'varbinary'):
        n = num_arg(0, 1)
        code = T_STRING if base == 'binary' else T_VAR_STRING
        return FieldInfo(code, n, flags | BINARY_FLAG, BINARY_CHARSET, 0)
    if base in _TEXT_LENGTHS:
        return FieldInfo(T_BLOB, min(_TEXT_LENGTHS[base] * maxlen, 4294967295),
                         flags | BLOB_FLAG, text_charset, 0)
    if base in _BLOB_LENGTHS:
        return FieldInfo(T_BLOB, _BLOB_LENGTHS[base], flags | BLOB_FLAG | BINARY_FLAG,
                         BINARY_CHARSET, 0)
    if base in ('enum', 'set'):
        vals = enum_values(args)
        if base == 'enum':
            width = max((len(v) for v in vals), default=0)
            return FieldInfo(T_STRING, width * maxlen, flags | ENUM_FLAG, text_charset, 0)
        width = sum(len(v) for v in vals) + max(len(vals) - 1, 0)
        return FieldInfo(T_STRING, width * maxlen, flags | SET_FLAG, text_charset, 0)
    if base == 'json':
        return FieldInfo(T_JSON, 4294967295, flags | BLOB_FLAG | BINARY_FLAG,
                         BINARY_CHARSET, 0)
    if base in ('geometry', 'point', 'linestring', 'polygon', 'multipoint',
                'multilinestring', 'multipolygon', 'geometrycollection'):
        return FieldInfo(T_GEOMETRY, 4294967295, flags | BLOB_FLAG | BINARY_FLAG,
                         BINARY_CHARSET, 0)
    # Unknown types are described as text so that their values still dump.
    return FieldInfo(T_VAR_STRING, 255 * maxlen, flags, text_charset, 0)


def is_numeric_code(code):
    return (code <= T_INT24 and code != T_TIMESTAMP) or code in (T_YEAR, T_NEWDECIMAL)
