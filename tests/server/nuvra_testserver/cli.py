"""Command line of the test server (see `nuvra_server.py --help`)."""

import argparse
import json
import os
import sys

from . import catalog as C
from . import wire
from .server import Server, install_signal_handlers
from .loader import LoadError
from .fault_plan import FaultPlan


def build_catalog(args):
    definition = {}
    if args.catalog:
        with open(args.catalog, encoding='utf-8') as f:
            definition = json.load(f)
    if args.catalog_json:
        definition = C.merge(definition, json.loads(args.catalog_json))
    if args.load:
        from . import loader
        with open(args.load, 'rb') as f:
            loaded = loader.load_dump(f.read(), args.load_db)
        definition = C.merge(definition, {'databases': loaded})
    if args.bulk_rows is not None:
        from . import bulk
        definition = C.merge(definition, {'databases': [bulk.bulk_database(
            args.bulk_rows, args.bulk_seed, args.bulk_db, args.bulk_table)]})
    if args.bulk_tables is not None:
        from . import bulk
        definition = C.merge(definition, {'databases': [bulk.many_tables_database(
            args.bulk_tables, args.bulk_tables_db)]})
    tables = None
    if args.stream_tables is not None:
        from .streamed import StreamedTables
        tables = StreamedTables(args.stream_tables, args.stream_rows, args.stream_seed,
                                args.stream_db, args.stream_dir)
        definition = C.merge(definition, {'databases': [tables.database()]})
    cat = C.Catalog(definition)
    if tables is not None:
        tables.cache_compressed = args.stream_cache_compressed
        tables.attach(cat)
        if args.stream_prerender:
            tables.prerender(cat)
    return cat


def main(argv=None):
    p = argparse.ArgumentParser(
        prog='nuvra_server.py',
        description='Protocol test server for nuvradump: answers the statements a '
                    'dump sends from a JSON catalog and logs every command.')
    p.add_argument('--catalog', help='catalog JSON file')
    p.add_argument('--catalog-json', help='catalog JSON text, merged over --catalog')
    p.add_argument('--load', metavar='DUMP',
                   help='load mode: add the databases a dump file creates')
    p.add_argument('--load-db', metavar='NAME',
                   help='load mode: the database of a dump that names none (no USE line)')
    p.add_argument('--writable', action='store_true',
                   help='run the statements a dump writes (CREATE, INSERT, DROP ... IF EXISTS, '
                        'ALTER DATABASE): a restore changes the catalog as --load would')
    p.add_argument('--bulk-rows', type=int, metavar='N',
                   help='bulk mode: add a synthetic table of N rows')
    p.add_argument('--bulk-seed', type=int, default=1)
    p.add_argument('--bulk-db', default='bench')
    p.add_argument('--bulk-table', default='t')
    p.add_argument('--stream-tables', type=int, metavar='K',
                   help='streamed tables: add K generated tables that are never held in memory')
    p.add_argument('--stream-rows', default='200000', metavar='N[,N...]',
                   help='rows of each streamed table (a list is used in turn)')
    p.add_argument('--stream-seed', type=int, default=1)
    p.add_argument('--stream-db', default='bench')
    p.add_argument('--stream-cache-compressed', action='store_true',
                   help='deflate a compressed answer of a streamed table once and keep it')
    p.add_argument('--stream-prerender', action='store_true',
                   help='render the streamed tables before listening (in parallel processes)')
    p.add_argument('--stream-dir', metavar='DIR',
                   help='where the rendered rows of streamed tables are kept '
                        '(default: a temporary directory removed at exit)')
    p.add_argument('--bulk-tables', type=int, metavar='N',
                   help='bulk mode: add a database of N small tables')
    p.add_argument('--bulk-tables-db', default='many')
    p.add_argument('--port', type=int, default=0, help='TCP port on 127.0.0.1 (0: any free one)')
    p.add_argument('--port-file', help='write the port number to this file once listening')
    p.add_argument('--no-tcp', action='store_true', help='listen on the Unix socket only')
    p.add_argument('--socket', help='also listen on this Unix socket path')
    p.add_argument('--log', help='append every command to this JSON-lines file')
    p.add_argument('--idle-timeout', type=float, default=60.0,
                   help='stop after this many seconds without any connection (0: never)')
    p.add_argument('--file-dir', help='directory SELECT ... INTO OUTFILE may write into')
    p.add_argument('--auth-method', help='method named in the greeting')
    p.add_argument('--tls', action='store_true',
                   help='offer TLS (certificates made on start, written to --key-dir)')
    p.add_argument('--key-dir', help='write ca.pem, server-cert.pem, server-key.pem and '
                   'public_key.pem (the SHA-256 methods\' RSA key) here')
    p.add_argument('--session-track', action='store_true',
                   help='report session-state changes (schema, character sets, time zone) in OK packets')
    p.add_argument('--no-compress', action='store_true', help='do not offer compression')
    p.add_argument('--caps-off', default='', help='comma-separated capabilities not offered')
    p.add_argument('--fault-plan', metavar='FILE',
                   help='read a fault for every new connection from this JSON file '
                        '(see nuvra_testserver/fault_plan.py)')
    p.add_argument('--latency-ms', type=float, default=0.0, metavar='MS',
                   help='sleep this many milliseconds before each reply to a command, '
                        'as a network round trip would add (default 0)')
    p.add_argument('--row-cost-us', type=float, default=0.0, metavar='N',
                   help='writable mode: after an INSERT or REPLACE, its session sleeps N '
                        'microseconds for each row it added, outside the catalog lock, '
                        'standing in for the storage work a server does on all its cores '
                        'at once (default 0)')
    args = p.parse_args(argv)
    if args.latency_ms < 0:
        print('nuvra_server: --latency-ms must not be negative', file=sys.stderr)
        return 2
    if args.row_cost_us < 0:
        print('nuvra_server: --row-cost-us must not be negative', file=sys.stderr)
        return 2
    if args.row_cost_us and not args.writable:
        print('nuvra_server: --row-cost-us needs --writable', file=sys.stderr)
        return 2

    try:
        cat = build_catalog(args)
    except (OSError, ValueError, C.CatalogError, LoadError) as e:
        print('nuvra_server: %s' % e, file=sys.stderr)
        return 2
    caps_off = [c for c in args.caps_off.split(',') if c]
    if args.no_compress:
        caps_off.append('CAP_COMPRESS')
    for c in caps_off:
        if c not in wire.CAPABILITY_NAMES:
            print('nuvra_server: unknown capability %s' % c, file=sys.stderr)
            return 2
    server = Server(cat, log_path=args.log, idle_timeout=args.idle_timeout,
                    file_dir=args.file_dir, auth_method=args.auth_method,
                    caps_off=caps_off, tls=args.tls, key_dir=args.key_dir,
                    session_track=args.session_track, latency_ms=args.latency_ms,
                    fault_plan=FaultPlan(args.fault_plan) if args.fault_plan else None,
                    writable=args.writable, row_cost_us=args.row_cost_us)
    if args.key_dir:
        # Make the files before announcing the port, so a test can use them at once.
        server.keys.rsa()
        if server.tls:
            server.keys.tls_files()
    install_signal_handlers(server)
    if not args.no_tcp:
        port = server.listen_tcp(args.port)
    if args.socket:
        server.listen_unix(args.socket)
    if not args.no_tcp:
        if args.port_file:
            tmp = args.port_file + '.tmp'
            with open(tmp, 'w') as f:
                f.write('%d\n' % port)
            os.replace(tmp, args.port_file)
        print('port %d' % port, flush=True)
    return server.serve_forever()
