"""Bulk mode: a synthetic table of N rows generated from a seed, or a
database of N small tables.

The same seed always gives the same rows, so benchmark runs are comparable
and a dump of the table can be checked against a known digest.  The values
exercise the row writer's escaping: quotes, backslashes, line feeds,
multi-byte UTF-8, binary bytes including NUL, and about 10% NULLs.  The many
small tables show what a dump spends per table rather than per row.
"""

import random

CREATE = """CREATE TABLE `%s` (
  `id` int(11) NOT NULL,
  `big` bigint(20) DEFAULT NULL,
  `price` decimal(12,2) DEFAULT NULL,
  `ratio` double DEFAULT NULL,
  `tag` varchar(32) DEFAULT NULL,
  `body` varchar(2000) DEFAULT NULL,
  `data` blob,
  `created` datetime DEFAULT NULL,
  PRIMARY KEY (`id`)
) ENGINE=Ostrel DEFAULT CHARSET=utf8mb4"""

_WORDS = ['alpha', "O'Brien", 'back\\slash', 'line\nfeed', 'tab\there', 'caf\u00e9',
          '\u65e5\u672c', '\u0416\u0443\u043a', '"quoted"', 'emoji \U0001F600', 'plain',
          'semi;colon', '100%', 'under_score', 'cr\rlf']


def generate_rows(n, seed):
    rnd = random.Random(seed)
    rows = []
    words = [w.encode('utf-8') for w in _WORDS]
    for i in range(1, n + 1):
        def maybe(v):
            return None if rnd.random() < 0.1 else v
        tag = b' '.join(rnd.choices(words, k=rnd.randint(1, 3)))[:32]
        body = b' '.join(rnd.choices(words, k=rnd.randint(5, 60)))
        data = rnd.randbytes(rnd.randint(0, 64))
        rows.append([
            str(i).encode(),
            maybe(str(rnd.randint(-2 ** 62, 2 ** 62)).encode()),
            maybe(('%d.%02d' % (rnd.randint(-99999, 999999), rnd.randint(0, 99))).encode()),
            maybe(repr(rnd.uniform(-1e6, 1e6)).encode()),
            maybe(tag.decode('utf-8', 'ignore').encode('utf-8')),
            maybe(body),
            maybe(data),
            maybe(('2026-%02d-%02d %02d:%02d:%02d' % (
                rnd.randint(1, 12), rnd.randint(1, 28), rnd.randint(0, 23),
                rnd.randint(0, 59), rnd.randint(0, 59))).encode()),
        ])
    return rows


def bulk_database(n, seed=1, db='bench', table='t'):
    """A catalog database definition holding the synthetic table."""
    return {'name': db, 'tables': [{'name': table, 'create': CREATE % table,
                                    'rows': generate_rows(n, seed)}]}


SMALL_CREATE = """CREATE TABLE `%s` (
  `id` int(11) NOT NULL,
  `name` varchar(40) DEFAULT NULL,
  `note` text,
  PRIMARY KEY (`id`)
) ENGINE=Ostrel DEFAULT CHARSET=utf8mb4"""

SMALL_ROWS = 3


def many_tables_database(n, db='many'):
    """A catalog database definition holding n small tables t000001, ...,
    each with the same SMALL_ROWS rows."""
    rows = [[str(i).encode(), b"name %d" % i, b"it's row %d" % i]
            for i in range(1, SMALL_ROWS + 1)]
    return {'name': db, 'tables': [{'name': 't%06d' % i, 'create': SMALL_CREATE % ('t%06d' % i),
                                    'rows': rows} for i in range(1, n + 1)]}
