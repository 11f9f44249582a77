import { ArrowDown, ArrowUp, ChevronLeft, ChevronRight, Search } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { IconButton } from "./Button";
import { Select } from "./Select";

export type SortDirection = "asc" | "desc";

export interface TableColumn<Row> {
  id: string;
  label: string;
  width?: string;
  className?: string;
  sortValue?: (row: Row) => number | string;
  render: (row: Row) => ReactNode;
}

export interface ServerPagination {
  page: number;
  pageSize: number;
  total: number;
  onChange: (page: number, pageSize: number) => void;
  onSortChange?: (columnId: string, direction: SortDirection) => void;
  onQueryChange?: (text: string) => void;
}

export interface DataTableProps<Row> {
  title?: ReactNode;
  subtitle?: ReactNode;
  rows: Row[];
  columns: TableColumn<Row>[];
  rowKey: (row: Row) => string;
  searchableText?: (row: Row) => string;
  searchPlaceholder?: string;
  pageSizes?: number[];
  initialSort?: { id: string; direction: SortDirection };
  empty?: ReactNode;
  compact?: boolean;
  className?: string;
  toolbarActions?: ReactNode;
  filterTrail?: ReactNode;
  onRowClick?: (row: Row) => void;
  serverPagination?: ServerPagination;
}

function compareValues(a: number | string, b: number | string): number {
  if (typeof a === "number" && typeof b === "number") return a - b;
  const x = String(a);
  const y = String(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The rows a client-mode table shows: kept by the query, sorted (stable), one page of them.
export function clientPage<Row>(
  rows: Row[],
  query: string,
  searchableText: ((row: Row) => string) | undefined,
  sortValue: ((row: Row) => number | string) | undefined,
  direction: SortDirection,
  page: number,
  size: number,
): { visible: Row[]; total: number } {
  const needle = query.trim().toLocaleLowerCase();
  let kept = needle && searchableText ? rows.filter((r) => searchableText(r).toLocaleLowerCase().includes(needle)) : rows;
  if (sortValue) {
    const sign = direction === "desc" ? -1 : 1;
    kept = kept
      .map((row, index) => ({ row, index, key: sortValue(row) }))
      .sort((a, b) => sign * compareValues(a.key, b.key) || a.index - b.index)
      .map((entry) => entry.row);
  }
  return { visible: kept.slice((page - 1) * size, page * size), total: kept.length };
}

export function DataTable<Row>({
  title,
  subtitle,
  rows,
  columns,
  rowKey,
  searchableText,
  searchPlaceholder = "Search…",
  pageSizes = [10, 20, 50],
  initialSort,
  empty,
  compact = false,
  className,
  toolbarActions,
  filterTrail,
  onRowClick,
  serverPagination,
}: DataTableProps<Row>) {
  const [query, setQuery] = useState("");
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(pageSizes[0] ?? 10);
  const [sortId, setSortId] = useState<string | undefined>(initialSort?.id);
  const [direction, setDirection] = useState<SortDirection>(initialSort?.direction ?? "asc");

  useEffect(() => {
    if (!serverPagination) setPage(1);
  }, [query, pageSize, rows, serverPagination]);

  const sortColumn = columns.find((c) => c.id === sortId);
  const client = useMemo(
    () => clientPage(rows, query, searchableText, sortColumn?.sortValue, direction, page, pageSize),
    [rows, query, searchableText, sortColumn, direction, page, pageSize],
  );
  const visible = serverPagination ? rows : client.visible;
  const total = serverPagination ? serverPagination.total : client.total;
  const currentPage = serverPagination ? serverPagination.page : page;
  const size = serverPagination ? serverPagination.pageSize : pageSize;
  const pages = Math.max(1, Math.ceil(total / size));

  const goTo = (next: number) => (serverPagination ? serverPagination.onChange(next, size) : setPage(next));
  const changeSize = (next: number) => (serverPagination ? serverPagination.onChange(1, next) : setPageSize(next));
  const sortBy = (column: TableColumn<Row>) => {
    const next: SortDirection = sortId === column.id && direction === "asc" ? "desc" : "asc";
    setSortId(column.id);
    setDirection(next);
    setPage(1);
    serverPagination?.onSortChange?.(column.id, next);
  };
  const search = (text: string) => {
    setQuery(text);
    serverPagination?.onQueryChange?.(text);
  };

  const first = total === 0 ? 0 : (currentPage - 1) * size + 1;
  const last = Math.min(total, currentPage * size);
  const hasToolbar = Boolean(title) || Boolean(searchableText) || Boolean(toolbarActions);

  return (
    <section className={`panel data-table${compact ? " is-compact" : ""}${className ? ` ${className}` : ""}`}>
      {hasToolbar && (
        <div className="data-table-toolbar">
          <div className="data-table-heading">
            {title && <h2>{title}</h2>}
            {subtitle && <p>{subtitle}</p>}
          </div>
          {searchableText && (
            <label className="data-table-search">
              <Search size={15} aria-hidden="true" />
              <input
                type="search"
                value={query}
                placeholder={searchPlaceholder}
                aria-label={searchPlaceholder}
                onChange={(event) => search(event.target.value)}
              />
            </label>
          )}
          {toolbarActions}
        </div>
      )}
      {filterTrail}
      <div className="data-table-scroll">
        <table>
          <thead>
            <tr>
              {columns.map((column) => {
                const sorted = sortId === column.id;
                const ariaSort = sorted ? (direction === "asc" ? "ascending" : "descending") : undefined;
                return (
                  <th key={column.id} className={column.className} style={column.width ? { width: column.width } : undefined} aria-sort={ariaSort}>
                    {column.sortValue ? (
                      <button
                        type="button"
                        className="data-table-sort"
                        aria-label={`Sort by ${column.label}${sorted ? `, currently ${ariaSort}` : ""}`}
                        onClick={() => sortBy(column)}
                      >
                        {column.label}
                        {sorted && (direction === "asc" ? <ArrowUp size={13} aria-hidden="true" /> : <ArrowDown size={13} aria-hidden="true" />)}
                      </button>
                    ) : (
                      column.label
                    )}
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {visible.map((row) => (
              <tr
                key={rowKey(row)}
                className={onRowClick ? "is-clickable" : undefined}
                onClick={onRowClick ? () => onRowClick(row) : undefined}
              >
                {columns.map((column) => (
                  <td key={column.id} className={column.className}>
                    {column.render(row)}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
        {visible.length === 0 && <div className="data-table-empty">{empty}</div>}
      </div>
      <footer className="data-table-footer">
        <span>{total === 0 ? "0 items" : `${first}–${last} of ${total}`}</span>
        <span className="data-table-size">
          Rows per page{" "}
          <Select
            value={String(size)}
            options={pageSizes.map((n) => ({ value: String(n), label: String(n) }))}
            onChange={(v) => changeSize(Number(v))}
            ariaLabel="Rows per page"
          />
        </span>
        <IconButton className="data-table-page" label="Previous page" icon={<ChevronLeft size={16} />} disabled={currentPage <= 1} onClick={() => goTo(currentPage - 1)} />
        <span>
          {currentPage} / {pages}
        </span>
        <IconButton className="data-table-page" label="Next page" icon={<ChevronRight size={16} />} disabled={currentPage >= pages} onClick={() => goTo(currentPage + 1)} />
      </footer>
    </section>
  );
}
