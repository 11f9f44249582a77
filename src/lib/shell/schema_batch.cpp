#include "lib/shell/schema_batch.h"

namespace lk::shell {

// The database file is a stored format: every statement stays exactly as written, and each one
// is IF NOT EXISTS (or IF EXISTS) so that a later start changes nothing. The page size applies
// to a new file only (a file in WAL mode keeps the size it was made with): a crawl's rows are a
// few kilobytes each, and with 16 KB pages its store writes a quarter of the log frames, which
// took the job's last phase from 2.6-3.1 s to 2.0-2.3 s at 20,000 pages.
const char* const kSchemaBatch =
    "PRAGMA page_size=16384;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA temp_store=MEMORY;"
    "PRAGMA foreign_keys=ON;"
    "CREATE TABLE IF NOT EXISTS app_state(key TEXT PRIMARY KEY,value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS crawls(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,start_url TEXT NOT NULL,url_count INTEGER NOT NULL,results_json TEXT NOT NULL,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS idx_crawls_project ON crawls(project_id,created_at DESC);"
    "CREATE TABLE IF NOT EXISTS crawl_rows(crawl_id INTEGER NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(crawl_id,position));"
    "CREATE TABLE IF NOT EXISTS crawl_facets(crawl_id INTEGER PRIMARY KEY,facets_json TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS crawl_jobs(project_id TEXT PRIMARY KEY,job_id TEXT NOT NULL,start_url TEXT NOT NULL,state TEXT NOT NULL,started_at INTEGER NOT NULL,url_count INTEGER NOT NULL DEFAULT 0,crawl_id INTEGER,error TEXT,url_limit INTEGER NOT NULL DEFAULT 500,options_json TEXT NOT NULL DEFAULT 'null',updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE TABLE IF NOT EXISTS crawl_job_rows(job_id TEXT NOT NULL,position INTEGER NOT NULL,row_json TEXT NOT NULL,PRIMARY KEY(job_id,position));"
    "CREATE TABLE IF NOT EXISTS auth_profiles(project_id TEXT NOT NULL,name TEXT NOT NULL,login_url TEXT NOT NULL DEFAULT '',keychain_account TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,PRIMARY KEY(project_id,name));"
    "CREATE TABLE IF NOT EXISTS extraction_schemas(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,mode TEXT NOT NULL,expression TEXT NOT NULL,updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(project_id,name));"
    "CREATE INDEX IF NOT EXISTS idx_extraction_schemas_project ON extraction_schemas(project_id,name);"
    "CREATE TABLE IF NOT EXISTS proxy_health(project_id TEXT NOT NULL,proxy TEXT NOT NULL,attempts INTEGER NOT NULL DEFAULT 0,successes INTEGER NOT NULL DEFAULT 0,latency_total_ms INTEGER NOT NULL DEFAULT 0,last_status INTEGER NOT NULL DEFAULT 0,last_error TEXT NOT NULL DEFAULT '',updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,PRIMARY KEY(project_id,proxy));"
    "CREATE TABLE IF NOT EXISTS crawl_segments(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,field TEXT NOT NULL,operator TEXT NOT NULL,value TEXT NOT NULL,position INTEGER NOT NULL DEFAULT 0,UNIQUE(project_id,name));"
    "CREATE INDEX IF NOT EXISTS idx_crawl_segments_project ON crawl_segments(project_id,position,id);"
    "CREATE TABLE IF NOT EXISTS local_monitor_rules(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,name TEXT NOT NULL,url TEXT NOT NULL,expected_status INTEGER NOT NULL DEFAULT 200,interval_minutes INTEGER NOT NULL DEFAULT 15,alert_channels TEXT NOT NULL DEFAULT '[]',enabled INTEGER NOT NULL DEFAULT 1,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS idx_local_monitor_rules_project ON local_monitor_rules(project_id,id DESC);"
    "CREATE TABLE IF NOT EXISTS local_monitor_snapshots(id INTEGER PRIMARY KEY AUTOINCREMENT,monitor_id INTEGER NOT NULL REFERENCES local_monitor_rules(id) ON DELETE CASCADE,status INTEGER NOT NULL DEFAULT 0,response_ms INTEGER NOT NULL DEFAULT 0,content_hash TEXT NOT NULL DEFAULT '',noindex INTEGER NOT NULL DEFAULT 0,error TEXT NOT NULL DEFAULT '',created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS idx_local_monitor_snapshots_monitor ON local_monitor_snapshots(monitor_id,id DESC);"
    "CREATE TABLE IF NOT EXISTS local_rank_trackers(id INTEGER PRIMARY KEY AUTOINCREMENT,project_id TEXT NOT NULL,keyword TEXT NOT NULL,domain TEXT NOT NULL,country TEXT NOT NULL DEFAULT 'us',language TEXT NOT NULL DEFAULT 'en',enabled INTEGER NOT NULL DEFAULT 1,created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,UNIQUE(project_id,keyword,domain,country,language));"
    "CREATE INDEX IF NOT EXISTS idx_local_rank_trackers_project ON local_rank_trackers(project_id,id DESC);"
    "CREATE TABLE IF NOT EXISTS local_rank_snapshots(id INTEGER PRIMARY KEY AUTOINCREMENT,tracker_id INTEGER NOT NULL REFERENCES local_rank_trackers(id) ON DELETE CASCADE,status INTEGER NOT NULL DEFAULT 0,position INTEGER NOT NULL DEFAULT 0,ranking_url TEXT NOT NULL DEFAULT '',checked_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS idx_local_rank_snapshots_tracker ON local_rank_snapshots(tracker_id,id DESC);"
    "CREATE TABLE IF NOT EXISTS help_center_cache(cache_key TEXT PRIMARY KEY,payload_json TEXT NOT NULL,fetched_at INTEGER NOT NULL);"
    // crawl_rows and crawl_job_rows had an index on exactly their primary key's columns, which
    // the primary key's own index already is: every row was entered into two identical B-trees.
    // Files made before lose them here, once.
    "DROP INDEX IF EXISTS idx_crawl_rows_crawl;"
    "DROP INDEX IF EXISTS idx_crawl_job_rows_job;";

}  // namespace lk::shell
